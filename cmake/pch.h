// Precompiled headers shared by every target: Qt and QCoro.
#pragma once
#ifdef __cplusplus
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore>
#include <QtGui>
#include <QtWidgets>
#include <functional>
#include <memory>
#include <optional>
#endif

// Precompiled headers shared by every target: Qt and QCoro.
#pragma once
#ifdef __cplusplus
#include <QtCore>
#include <QtGui>
#include <QtWidgets>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <functional>
#include <memory>
#include <optional>
#endif

#pragma once
// Types the catalogue tests pass through data rows.
#include <QMetaType>
#include <QString>

#include <optional>

Q_DECLARE_METATYPE(std::optional<QString>)

#pragma once
// The years of the analytics' year picker, taken from the store's index of
// the `data` field instead of from every document: one read of a single row
// per year found.
#include "platform/store/document_store.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QVariant>

#include <memory>

namespace situazione_anni {

// Appends to date one `data` value of each local calendar year in which a
// timestamp of the collection falls, earliest first, and every `data` held
// as text (older records, whose year only their parsing tells). Values found
// before a read fails stay in date.
QCoro::Task<void> dateDistinte(CollectionReference collezione, std::shared_ptr<QList<QVariant>> date);

} // namespace situazione_anni

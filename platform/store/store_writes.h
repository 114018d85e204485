#pragma once
// How one write changes one document, apart from any storage:
// - set replaces the document;
// - set with merge recurses into maps only: lists and other values are
//   replaced, an explicit null is stored, keys holding dots are literal;
// - set with merge fields replaces each listed (dotted) field whole;
// - update replaces each dotted field path and fails with "not-found" on a
//   missing document;
// - sentinels: the commit's server timestamp, delete, array union/remove.
#include "store_engine.h"

#include "../platform_export.h"

#include <functional>
#include <optional>

namespace store_writes {

// Checks the path and the data of a write and brings its values to stored
// form; throws "invalid-argument".
VT_PLATFORM_EXPORT void prepare(WriteOp &op);

// The document after a prepared write, given its current state (nullopt:
// absent). commitTime gives the server timestamp of the commit.
VT_PLATFORM_EXPORT std::optional<QVariantMap> apply(const WriteOp &op, const std::optional<QVariantMap> &current,
                                                    const std::function<QDateTime()> &commitTime);

} // namespace store_writes

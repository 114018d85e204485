#pragma once
// The user's company logo at the top of the app's own PDFs on white paper
// (the client statement, the accountant's report): scaled to fit 190 x 46
// pt; a light logo, meant for dark grounds, on a dark rounded box so that
// it stays visible.
#include "app_export.h"

#include "services/pdf_layout.h"

#include <QByteArray>

#include <optional>

// None when the PNG cannot be decoded.
VT_APP_EXPORT std::optional<PdfNodo> pdfLogoUtente(const QByteArray &png, bool chiaro);

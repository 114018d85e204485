#pragma once
// Codes (tax code, SDI code) typed in capitals.
#include "app_export.h"

class QLineEdit;

// Turns what is typed into capitals as it is typed, keeping the cursor where
// it was; textEdited follows with the capitals.
VT_APP_EXPORT void vtSoloMaiuscole(QLineEdit *campo);

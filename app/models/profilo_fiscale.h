#pragma once
// The user's fiscal and issuer profile and its enumerations.
#include "app_export.h"

enum class TipoSoggetto { forfettario, ordinario, societa };

// Order matters: the contribution formula dispatches on it.
enum class CassaInps { gestioneSeparata, artigiani, commercianti, cassaProfessionale };

#pragma once
// App's entry. The host registers the platform engines, creates the
// QApplication and then calls vantoro::main, which runs the start-up
// sequence and shows the root window.
#include "app_export.h"

namespace vantoro {
VT_APP_EXPORT int main(int argc, char **argv);
}

#pragma once
// The application object as the desktop expects it of this program: its
// names (which also name the data folder), version, menu entry and icon, and
// the end of the process when its last window closes.
void configuraApplicazione();

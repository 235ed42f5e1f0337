// Built by the core_layering test, which expects this include to fail: a core
// library's flags give no path to wxWidgets.
#include <wx/defs.h>

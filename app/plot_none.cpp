// A program built without the window (PHPEGEN_BUILD_GUI=OFF) draws no pictures.
#include "plot_module.h"

namespace phpegen {

const PlotModule* plotModule() {
    return nullptr;
}

} // namespace phpegen

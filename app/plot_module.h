// The pictures of the command line's --plot: the grid as the preview shows it and the diagram as
// the Diagram window draws it. They are drawn with Qt by the window's plot module
// (plot_window.cpp); a program built without the window (PHPEGEN_BUILD_GUI=OFF) has none
// (plot_none.cpp), and everything else of the command line runs the same without it.
#pragma once

#include "diagram.h"
#include "figure_settings.h"
#include "run.h"
#include "samples.h"

#include <memory>
#include <string>
#include <vector>

namespace phpegen {

// How a diagram is drawn beyond the diagram itself.
struct DiagramPicture {
    bool eh = false;
    bool speciesUnderMinerals = false;
    std::vector<double> solubilityLevels;
    results::FigureSettings figure;
    std::vector<results::Sample> samples;
};

class PlotModule {
  public:
    virtual ~PlotModule() = default;
    // The application the pictures are drawn in, offscreen unless another platform is set; made
    // before the command line is read, as it may take its own options out of argv. diagram: the
    // diagram is drawn, which needs the application of widgets.
    virtual std::shared_ptr<void> startApplication(int& argc, char** argv, bool diagram) const = 0;
    // Whether the grid's or the diagram's picture can be saved under path; why not (its suffix, a
    // folder in the way) in why. Writes nothing.
    virtual bool checkGridImage(const std::string& path, std::string& why) const = 0;
    virtual bool checkDiagramImage(const std::string& path, std::string& why) const = 0;
    // Draws the grid of the range fields into path, as the preview shows it, and says so on
    // standard output (errors on standard error); gives the exit status. written: the output was
    // written just before, and the title says so.
    virtual int plotGrid(const RunParameters& params, const std::string& path,
                         bool written) const = 0;
    // Writes the diagram's picture into path; false with why when it cannot.
    virtual bool saveDiagram(std::shared_ptr<const results::Diagram> diagram,
                             const std::string& path, const DiagramPicture& picture,
                             std::string& why) const = 0;
};

// The program's plot module; none in a program built without the window.
const PlotModule* plotModule();

} // namespace phpegen

// SPDX-License-Identifier: BSD-2-Clause
// plot: a table, or the ratio of two, as a PNG heatmap.
#include <CLI/CLI.hpp>
#include <algorithm>

#include "workbench/commands.h"
#include "workbench/figures.h"
#include "workbench/formats.h"
#include "workbench/lens.h"
#include "workbench/plot.h"

namespace workbench {
namespace {

// Turns the plot command's options into one PNG heatmap. CLI11 fills the options held in PlotCli
// through declare, run passes them to run_plot, and plot_command wraps the pair as a command.
// run_plot resolves the plane word against kViews, gathers the input files, reads and if asked
// normalises the tables, then titles, draws and writes the picture. A bad option or output name
// throws UsageError before anything is drawn.
struct PlotOptions {
    fs::path table, against, out;
    std::string plane = "all", normalise = "none";
};

// --plane's words, in the order the help lists them.
const std::vector<std::pair<std::string, TableView>> kViews{{"all", {{0, 1, 2, 3}}}, {"r", {{0}}}, {"gr", {{1}}},
                                                            {"gb", {{2}}},           {"b", {{3}}}, {"rb", {{0, 3}}},
                                                            {"colour", {{}, true}}};

// Taken from kViews so that the type name in the help follows it; the word lists in run_plot's
// error and in the option's description are written out by hand and must be changed along with it.
std::vector<std::string> view_names() {
    std::vector<std::string> v;
    for (const auto &[name, view] : kViews) v.push_back(name);
    return v;
}

int run_plot(const PlotOptions &o, RunContext &ctx) {
    const auto it = std::find_if(kViews.begin(), kViews.end(), [&](const auto &v) { return v.first == o.plane; });
    if (it == kViews.end()) throw UsageError("--plane: '" + o.plane + "' is not one of all, r, gr, gb, b, rb, colour");
    // stem() drops the folder and the last extension, so "cal/d65.json" becomes "d65.png" in the
    // current folder.
    const fs::path png = o.out.empty() ? fs::path(o.table.stem().string() + ".png") : o.out;
    std::vector<fs::path> files = table_files(o.table);
    if (!o.against.empty())
        for (const fs::path &f : table_files(o.against)) files.push_back(f);
    // Built from the files of both tables and alive until the function returns, so its lifetime
    // spans the writing of the picture.
    const ProtectedInputs inputs(files);
    if (o.normalise != "none" && o.normalise != "centre")
        throw UsageError("--normalise: '" + o.normalise + "' is not one of none, centre");
    const bool centred = o.normalise == "centre";
    // Both tables go through this one lambda, so a ratio never sets a normalised table against a
    // raw one.
    const auto table = [&](const fs::path &p) { return centred ? centre_normalised(read_table(p)) : read_table(p); };
    const vexnar_mesh_t t = table(o.table);
    const std::optional<vexnar_mesh_t> b = o.against.empty() ? std::nullopt : std::optional(table(o.against));
    // The comparison is case-sensitive: "x.PNG" is refused.
    if (png.extension() != ".png") throw UsageError(png.string() + ": the picture must be a .png file");
    const std::string title =
        (b ? o.table.filename().string() + " / " + o.against.filename().string() : o.table.filename().string()) +
        (centred ? (b ? ", each over its centre" : ", over its centre") : "");
    // A null pointer selects the plain view and a table the ratio; b outlives the call, so the
    // pointer stays valid throughout.
    draw_table(t, it->second, title, b ? &*b : nullptr).write_png(png);
    ctx.text() << "wrote " << png.string() << "\n";
    if (ctx.json) ctx.out << json_text({{"command", "plot"}, {"out", png.string()}}, 2);
    return kExitOk;
}

// A plot takes no tuning: its options are its own.
struct PlotCli {
    PlotOptions o;

    // CLI11 keeps references to o's fields and writes them while parsing, so this object must stay
    // in place from declare until run.
    void declare(CLI::App &c) {
        c.add_option("table", o.table, "Table: .bin, .csv or .json")->required();
        c.add_option("--plane", o.plane, "all, r, gr, gb, b, rb or colour (R/G and B/G)")
            ->capture_default_str()
            ->type_name(words_type("TEXT", view_names()));
        c.add_option("--against", o.against, "Second table: draw the ratio table / against, centred on 1");
        c.add_option("--normalise", o.normalise,
                     "none, or centre: each plane divided by its centre gain first (with --against, both tables: "
                     "the shading's change without the white balance)")
            ->capture_default_str();
        c.add_option("--out", o.out, "PNG file (default: the table's name with .png, here)");
    }

    int run(const Settings &, RunContext &ctx) { return run_plot(o, ctx); }
};

}  // namespace

Command plot_command() { return command_of<PlotCli>("plot", "Draw a table, or the ratio of two, as a PNG heatmap"); }

}  // namespace workbench

// SPDX-License-Identifier: BSD-2-Clause
// plot: a table, or the ratio of two, as a PNG heatmap.
#include "workbench/command_support.h"
#include "workbench/plot.h"

namespace workbench {

// Draws one table, or its ratio to a second one, as a PNG heatmap. The plane name is looked up
// first, so an unknown one is refused before a table is read, and the files of both tables are
// registered as protected inputs before the picture is written. With no output path given, the
// name is the table's stem plus .png, relative to the current folder.
int plot_command(const PlotOptions &o, RunContext &ctx) {
    // Plane indices follow the order R, Gr, Gb, B, so "rb" picks 0 and 3; "colour" lists no plane
    // and sets the flag instead.
    static const std::map<std::string, TableView> kViews{
        {"all", {{0, 1, 2, 3}}}, {"r", {{0}}},  {"gr", {{1}}}, {"gb", {{2}}},
        {"b", {{3}}},            {"rb", {{0, 3}}}, {"colour", {{}, true}}};
    const auto it = kViews.find(o.plane);
    if (it == kViews.end()) throw UsageError("--plane: '" + o.plane + "' is not one of all, r, gr, gb, b, rb, colour");
    const fs::path png = o.out.empty() ? fs::path(o.table.stem().string() + ".png") : o.out;
    std::vector<fs::path> files = table_files(o.table);
    if (!o.against.empty())
        for (const fs::path &f : table_files(o.against)) files.push_back(f);
    const ProtectedInputs inputs(files);
    const vexnar_mesh_t t = read_table(o.table);
    const std::optional<vexnar_mesh_t> b = o.against.empty() ? std::nullopt : std::optional(read_table(o.against));
    if (png.extension() != ".png") throw UsageError(png.string() + ": the picture must be a .png file");
    const std::string title =
        b ? o.table.filename().string() + " / " + o.against.filename().string() : o.table.filename().string();
    draw_table(t, it->second, title, b ? &*b : nullptr).write_png(png);
    ctx.text() << "wrote " << png.string() << "\n";
    if (ctx.json) ctx.out << json_text({{"command", "plot"}, {"out", png.string()}}, 2);
    return kExitOk;
}

}  // namespace workbench

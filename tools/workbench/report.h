// SPDX-License-Identifier: BSD-2-Clause
// The HTML report a command leaves in its output folder: one file that holds
// everything (pictures embedded as PNG data URIs, styles inline, no script,
// no reference outside itself), readable in any browser without a network.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "workbench/plot.h"

namespace workbench {

// A table of figures: a header row and rows of already formatted cells.
struct ReportTable {
    std::string caption;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

class Report {
  public:
    explicit Report(std::string title);

    // A paragraph under the title (the run's settings, say).
    void add_note(std::string text);
    // A table of figures, e.g. one row per frame.
    void add_table(ReportTable t);
    // A picture with its caption; `file` names the PNG written beside the report.
    void add_picture(const Picture &p, std::string caption, std::string file = {});
    // The same from the picture's PNG bytes, where they are at hand (a picture also written to its file).
    void add_png(std::string png, std::string caption, std::string file = {});
    // The threshold sweep: one row per level. Shown before the other tables.
    void add_sweep(ReportTable t);
    // The recommended setting and the rule that chose it, shown first.
    void set_recommendation(std::string setting, std::string reason);
    // The headline figure (residual before -> after), shown above everything
    // else; `worse` marks it as a correction that made things worse.
    void set_headline(std::string text, bool worse);
    // A warning shown under the headline (e.g. what a closed-loop recording's figures mean).
    void add_warning(std::string text);

    std::string html() const;
    // Writes `file` (e.g. DIR/report.html) atomically; throws FileError.
    void write(const std::filesystem::path &file) const;

  private:
    struct Figure {
        std::string png, caption, file;
    };
    std::string title_;
    std::vector<std::string> notes_;
    std::vector<ReportTable> tables_;
    std::optional<ReportTable> sweep_;
    std::optional<std::pair<std::string, std::string>> recommendation_;
    std::optional<std::pair<std::string, bool>> headline_;
    std::vector<std::string> warnings_;
    std::vector<Figure> figures_;
};

// Text with &, <, >, " and ' written as entities.
std::string html_escape(std::string_view s);
std::string base64(std::string_view bytes);

}  // namespace workbench

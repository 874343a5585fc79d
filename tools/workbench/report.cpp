// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/report.h"
#include "workbench/text.h"

#include "workbench/formats.h"

namespace workbench {
namespace {

// Builds one self-contained HTML page from text, tables and PNG bytes. The setters of Report only
// store what they are given; html() then lays it out in a fixed order, so the order of calls
// matters only among items of the same kind. Text from the caller passes through html_escape on
// its way into the page and picture bytes through base64, while the style sheet goes in as it
// stands. write() renders the whole page first and then hands the string over to be written.
constexpr const char *kStyle = R"(
body { font-family: "DejaVu Sans", sans-serif; margin: 2em auto; max-width: 1300px; color: #161616; padding: 0 1em; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; margin-top: 1.6em; border-bottom: 1px solid #bbb; }
.headline { border: 2px solid #2a7; background: #eefaf2; padding: 0.6em 1em; font-size: 1.1em; }
.headline.worse, .warning { border: 2px solid #c22; background: #fdeeee; padding: 0.6em 1em; }
.recommendation { border: 2px solid #2a7; background: #eefaf2; padding: 0.6em 1em; }
table { border-collapse: collapse; margin: 0.5em 0 1em; font-size: 0.9em; }
caption { text-align: left; font-weight: bold; padding-bottom: 0.3em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.6em; text-align: right; }
th { background: #f0f0f0; white-space: normal; vertical-align: bottom; min-width: 3em; }
td { white-space: nowrap; }
figure { margin: 1em 0; } figcaption { font-size: 0.9em; color: #444; }
img { max-width: 100%; height: auto; border: 1px solid #ddd; }
)";

// Appends to the caller's string in place. Cells are written row by row without comparing their
// number with the header's, so a short row is not padded.
void append_table(std::string &h, const ReportTable &t) {
    h += "<table>\n";
    if (!t.caption.empty()) h += "<caption>" + html_escape(t.caption) + "</caption>\n";
    h += "<thead><tr>";
    for (const auto &c : t.header) h += "<th>" + html_escape(c) + "</th>";
    h += "</tr></thead>\n<tbody>\n";
    for (const auto &row : t.rows) {
        h += "<tr>";
        for (const auto &c : row) h += "<td>" + html_escape(c) + "</td>";
        h += "</tr>\n";
    }
    h += "</tbody></table>\n";
}

}  // namespace

// Works byte by byte after valid_utf8. That cannot split a character, because the five escaped
// ones are ASCII and the bytes of a multi-byte UTF-8 sequence are all 0x80 or above.
std::string html_escape(std::string_view text) {
    const std::string s = valid_utf8(text);
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            // Each input character is looked at once and the entities go to a separate string, so
            // the ampersand of an entity just written is not escaped again.
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four digits for each three bytes begun: 4 bytes give (4 + 2) / 3 = 2 groups, so 8
    // characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for an input of 0 or 1 bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The step through uint8_t matters where char is signed: a byte such as 0x89 would
        // otherwise extend its sign into the upper bits and push the digit index out of range.
        // "Man" packs to 0x4D616E, whose six-bit groups 19, 22, 5 and 46 give "TWFu".
        const uint32_t v =
            uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        // No mask is needed here, as v holds 24 bits and the shift leaves six.
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    // One or two bytes remain; the missing ones count as zero bits and their digits become
    // padding. "Ma" gives "TWE=" and "M" gives "TQ==".
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | (two ? uint32_t(uint8_t(bytes[i + 1])) << 8 : 0u);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += two ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Report::Report(std::string title) : title_(std::move(title)) {}

void Report::add_note(std::string text) { notes_.push_back(std::move(text)); }
void Report::add_table(ReportTable t) { tables_.push_back(std::move(t)); }
// There is one slot for the sweep, so a second call replaces the first, as it does for the
// recommendation and the headline.
void Report::add_sweep(ReportTable t) { sweep_ = std::move(t); }
void Report::set_recommendation(std::string setting, std::string reason) {
    recommendation_.emplace(std::move(setting), std::move(reason));
}
void Report::set_headline(std::string text, bool worse) { headline_.emplace(std::move(text), worse); }
void Report::add_warning(std::string text) { warnings_.push_back(std::move(text)); }
void Report::add_picture(const Picture &p, std::string caption, std::string file) {
    add_png(p.png(), std::move(caption), std::move(file));
}

void Report::add_png(std::string png, std::string caption, std::string file) {
    // The order must match the members of Figure: all three are strings, so a swap would still
    // compile.
    figures_.push_back({std::move(png), std::move(caption), std::move(file)});
}

std::string Report::html() const {
    std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing on the page may reach out: images from data URIs, styles inline.
    h += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
         "style-src 'unsafe-inline'\">\n";
    h += "<title>" + html_escape(title_) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
    h += "<h1>" + html_escape(title_) + "</h1>\n";
    if (headline_)
        h += std::string("<div class=\"headline") + (headline_->second ? " worse" : "") + "\"><p><strong>" +
             html_escape(headline_->first) + "</strong></p></div>\n";
    for (const auto &w : warnings_) h += "<div class=\"warning\"><p>" + html_escape(w) + "</p></div>\n";
    if (recommendation_) {
        h += "<div class=\"recommendation\"><p><strong>Recommendation: " + html_escape(recommendation_->first) +
             "</strong></p>\n<p>" + html_escape(recommendation_->second) + "</p></div>\n";
    }
    for (const auto &n : notes_) h += "<p>" + html_escape(n) + "</p>\n";
    if (sweep_) {
        h += "<h2>Threshold sweep</h2>\n";
        append_table(h, *sweep_);
    }
    if (!tables_.empty()) h += "<h2>Figures</h2>\n";
    for (const auto &t : tables_) append_table(h, t);
    if (!figures_.empty()) h += "<h2>Pictures</h2>\n";
    for (const auto &f : figures_) {
        // The caption is used twice, as an attribute and as text; inside the attribute it relies
        // on html_escape turning quotes into entities.
        h += "<figure><img alt=\"" + html_escape(f.caption) + "\" src=\"data:image/png;base64," + base64(f.png) +
             "\">\n<figcaption>" + html_escape(f.caption);
        // The file name is only shown as text; the picture itself comes from the embedded bytes.
        if (!f.file.empty()) h += " (<code>" + html_escape(f.file) + "</code>)";
        h += "</figcaption></figure>\n";
    }
    h += "</body>\n</html>\n";
    return h;
}

void Report::write(const std::filesystem::path &file) const { write_file_atomic(file, html()); }

}  // namespace workbench

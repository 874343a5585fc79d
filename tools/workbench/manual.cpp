// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/manual.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>

#include "workbench/options.h"

#ifndef VEXNAR_WORKBENCH_VERSION
// Turns the declared command line into two texts, a roff manual page and a bash completion script.
// Both walk the app through the same filters, so a command or option with an empty group, CLI11's
// mark for hidden, appears in neither list. The manual streams straight through, the program's
// options first and then each command's. The completion first sorts the options by what completes
// their values, then writes a script that tries those cases before it offers option names or
// files. The app must be fully declared before either is called.
#define VEXNAR_WORKBENCH_VERSION "unknown"
#endif

namespace workbench {
namespace {

// Works on plain text only: a string already holding roff escapes would have its backslashes
// printed. A hyphen becomes \- so that option names show a real minus sign.
std::string roff_escape(std::string s) {
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // A line starting with a dot or an apostrophe is a request to roff and would vanish from the
    // page. The zero-width \& in front makes it text: ".bin" becomes "\&.bin".
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::vector<const CLI::App *> commands_of(const CLI::App &app) {
    // With a filter CLI11 goes through the declared subcommands; without one it would return those
    // parsed from the command line.
    return app.get_subcommands([](const CLI::App *c) { return !c->get_group().empty(); });
}

std::vector<const CLI::Option *> options_of(const CLI::App &c) {
    // Positionals are left out because they are not typed by name; man_page lists a command's own
    // ones separately.
    return c.get_options([](const CLI::Option *o) { return !o->get_group().empty() && !o->get_positional(); });
}

}  // namespace

std::string man_page(const CLI::App &app) {
    std::ostringstream m;
    // The app's description must read "name: summary", since the NAME line takes what follows the
    // colon and one space.
    m << ".TH VEXNAR-WORKBENCH 1 \"\" \"vexnar " << VEXNAR_WORKBENCH_VERSION << "\" \"User Commands\"\n"
      << ".SH NAME\nvexnar\\-workbench \\- "
      << roff_escape(app.get_description().substr(app.get_description().find(':') + 2))
      << "\n.SH SYNOPSIS\n.B vexnar\\-workbench\n[\\fIOPTIONS\\fR] [\\fICOMMAND\\fR [\\fIOPTIONS\\fR]]\n"
      << ".SH DESCRIPTION\nWithout a command it runs \\fBdemo\\fR. Exit status: 0 success, 1 an estimation that "
         "returned an error code (or a recorded output not reproduced), 2 bad input.\n"
      << ".SH OPTIONS\n";
    const auto options = [&](const CLI::App &c) {
        for (const CLI::Option *o : options_of(c)) {
            // The second argument asks for every name of the option, short and long, not just one.
            m << ".TP\n.B " << roff_escape(o->get_name(false, true));
            // A type size of 0 marks a flag, which has no value to show.
            if (o->get_type_size() != 0) m << " \\fI" << roff_escape(o->get_type_name()) << "\\fR";
            m << "\n" << roff_escape(o->get_description()) << "\n";
        }
    };
    options(app);
    m << ".SH COMMANDS\n";
    for (const CLI::App *c : commands_of(app)) {
        m << ".SS " << roff_escape(c->get_name()) << "\n" << roff_escape(c->get_description()) << "\n";
        for (const CLI::Option *o : c->get_options([](const CLI::Option *x) { return x->get_positional(); }))
            m << ".TP\n.I " << roff_escape(o->get_name()) << "\n" << roff_escape(o->get_description()) << "\n";
        options(*c);
    }
    // The literal text here is roff already; only the key list still needs escaping.
    m << ".SH FILES\nA tuning file (\\fB\\-\\-config\\fR) is a JSON object with the keys " << roff_escape(kConfigKeys)
      << "; options override it, and relative table paths in it are taken from its "
         "folder.\n.SH SEE ALSO\nThe workbench's documentation, docs/workbench.md in the source.\n";
    return m.str();
}

namespace {

// What completes an option's value, from its type name: the words of
// "KIND:{a,b}", file names for TEXT (paths: CLI11 names a path TEXT too), and
// nothing for a number, a size or a list, where a file name would be wrong.
enum class ValueCompletion { kWords, kFiles, kNothing };

// Fills words only when it returns kWords. For "TEXT:{csv,json}" the braces are at 5 and 14, so
// the 8 characters between them become "csv json", the space-separated form compgen -W takes.
ValueCompletion value_completion(const CLI::Option &o, std::string &words) {
    const std::string type = o.get_type_name();
    const auto open = type.find('{'), close = type.find('}');
    // Tested before the TEXT prefix, as a choice of words can have a type that starts with TEXT
    // too and would otherwise complete to file names.
    if (open != std::string::npos && close != std::string::npos && open < close) {
        words = type.substr(open + 1, close - open - 1);
        std::replace(words.begin(), words.end(), ',', ' ');
        return ValueCompletion::kWords;
    }
    return type.rfind("TEXT", 0) == 0 ? ValueCompletion::kFiles : ValueCompletion::kNothing;
}

}  // namespace

std::string bash_completion(const CLI::App &app) {
    std::ostringstream b;
    std::string commands;
    for (const CLI::App *c : commands_of(app)) commands += (commands.empty() ? "" : " ") + c->get_name();
    const auto names = [](const CLI::App &c) {
        std::string s;
        // get_lnames gives long names without their dashes, hence the "--" added here; short names
        // are not offered.
        for (const CLI::Option *o : options_of(c))
            for (const std::string &n : o->get_lnames()) s += (s.empty() ? "--" : " --") + n;
        return s;
    };
    // Per option that takes a value, the "cmd:--option" patterns (the program's
    // own options with any command) of what completes it.
    std::vector<std::pair<std::string, std::string>> word_cases;  // pattern, words
    // These options share one empty answer, so their patterns are joined with "|" into a single
    // case arm; word lists differ and get an arm each.
    std::string nothing_cases;
    const auto values = [&](const CLI::App &c, const std::string &cmd) {
        for (const CLI::Option *o : options_of(c)) {
            if (o->get_items_expected_max() == 0) continue;  // a flag takes no value
            std::string words;
            const ValueCompletion v = value_completion(*o, words);
            for (const std::string &n : o->get_lnames()) {
                const std::string pattern = cmd + ":--" + n;
                // kFiles adds no case: the script then falls through to its file-name branch at
                // the end.
                if (v == ValueCompletion::kWords) word_cases.emplace_back(pattern, words);
                if (v == ValueCompletion::kNothing) nothing_cases += (nothing_cases.empty() ? "" : "|") + pattern;
            }
        }
    };
    // In the script's case the star also matches an empty $cmd, so these options complete before a
    // command is typed as well as after one.
    values(app, "*");
    for (const CLI::App *c : commands_of(app)) values(*c, c->get_name());
    b << "# bash completion for vexnar-workbench, made from its option declaration\n"
      << "_vexnar_workbench() {\n"
      << "    local cur=${COMP_WORDS[COMP_CWORD]} prev= cmd= w\n"
      << "    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
      << "    for w in \"${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do\n"
      << "        case $w in " <<
        [&] {
            // Joins the command names as "a|b|c", the pattern by which the script's loop finds the
            // first command word before the cursor.
            std::string alt;
            for (const CLI::App *c : commands_of(app)) alt += (alt.empty() ? "" : "|") + c->get_name();
            return alt;
        }()
      << ") cmd=$w; break ;; esac\n"
      << "    done\n"
      << "    # The value of the option before the cursor: its words, or nothing to offer.\n"
      << "    case $cmd:$prev in\n";
    for (const auto &[pattern, words] : word_cases)
        b << "        " << pattern << ") mapfile -t COMPREPLY < <(compgen -W \"" << words
          << "\" -- \"$cur\"); return 0 ;;\n";
    // Skipped when empty, since a case arm without a pattern is a syntax error in bash.
    if (!nothing_cases.empty()) b << "        " << nothing_cases << ") COMPREPLY=(); return 0 ;;\n";
    b << "    esac\n"
      << "    local opts\n"
      << "    case $cmd in\n";
    // The program's own options follow the command's, as they are offered after a command too.
    for (const CLI::App *c : commands_of(app))
        b << "        " << c->get_name() << ") opts=\"" << names(*c) << " " << names(app) << "\" ;;\n";
    // Taken while no command has been typed: the command names are offered here, and the test on
    // an empty $cmd below keeps file names out.
    b << "        *) opts=\"" << commands << " " << names(app) << "\" ;;\n"
      << "    esac\n"
      << "    if [[ $cur == -* || -z $cmd ]]; then\n"
      << "        mapfile -t COMPREPLY < <(compgen -W \"$opts\" -- \"$cur\")\n"
      << "    else\n"
      << "        # One name a line, quoted as a file name: spaces and glob characters stay.\n"
      << "        compopt -o filenames 2>/dev/null\n"
      << "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
      << "    fi\n"
      << "}\n"
      << "complete -F _vexnar_workbench vexnar-workbench\n";
    return b.str();
}

}  // namespace workbench

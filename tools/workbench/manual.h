// SPDX-License-Identifier: BSD-2-Clause
// The manual page and the bash completion, made from the command line's own
// declaration, so that neither can drift from the options the program takes.
#pragma once

#include <string>

namespace CLI {
class App;
}  // namespace CLI

namespace workbench {

// The roff source of vexnar-workbench(1): the program's options, then each
// command's arguments and options, as declared.
std::string man_page(const CLI::App &app);
// A bash completion of the commands and of each command's options.
std::string bash_completion(const CLI::App &app);

}  // namespace workbench

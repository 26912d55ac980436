/*
 * Turns the process's command line into pairs of narrow and wide text. CommandLineParameters lets
 * SplitCommandLine cut the wide line, or takes the argument list where the system gives no line.
 * Either way the program's name is the first item and is dropped at the end.
 */
#include "command_line.h"

#include "platform/platform.h"
#include "wide_path.h"

namespace {

bool IsSeparator(char16_t unit) { return unit >= 1 && unit <= 32; }

}  // namespace

std::vector<std::u16string> SplitCommandLine(const char16_t* line) {
    std::vector<std::u16string> items;
    const char16_t* p = line;
    for (;;) {
        // Separators, and pairs of double quotes, before a parameter.
        for (;;) {
            if (IsSeparator(*p)) {
                ++p;
            } else if (p[0] == u'"' && p[1] == u'"') {
                p += 2;
            } else {
                break;
            }
        }
        std::u16string item;
        // Quotes switch separators off and are themselves dropped: "C:\My Dir"\x gives C:\My
        // Dir\x. An unclosed quote runs to the end of the line.
        bool quoted = false;
        for (; *p != u'\0' && (quoted || !IsSeparator(*p)); ++p) {
            if (*p == u'"') {
                quoted = !quoted;
            } else if (item.size() < ParameterCapacity) {
                item.push_back(*p);
            }
        }
        // Empty only at the end of the line, because pairs of quotes were skipped above.
        if (item.empty()) break;
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<Parameter> CommandLineParameters() {
    std::vector<Parameter> parameters;
    if (const char16_t* line = os::GetCommandLineW()) {
        // The braces evaluate left to right, so the narrow text is made before item is moved from.
        for (std::u16string& item : SplitCommandLine(line)) parameters.push_back({PlainNarrow(item.c_str()), std::move(item)});
    } else {
        for (std::string& argument : os::GetArgumentList()) {
            if (argument.empty() && !parameters.empty()) break;
            std::u16string wide = os::ParameterTextToWide(argument);
            parameters.push_back({std::move(argument), std::move(wide)});
        }
    }
    if (!parameters.empty()) parameters.erase(parameters.begin());
    return parameters;
}

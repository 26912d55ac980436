#include "command_line.h"

#include "platform/platform.h"

namespace {

bool IsSeparator(char c) {
    const unsigned char code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const char* line) {
    std::vector<std::string> items;
    const char* p = line;
    for (;;) {
        // Separators, and pairs of double quotes, before a parameter.
        for (;;) {
            if (IsSeparator(*p)) {
                ++p;
            } else if (p[0] == '"' && p[1] == '"') {
                p += 2;
            } else {
                break;
            }
        }
        std::string item;
        bool quoted = false;
        for (; *p != '\0' && (quoted || !IsSeparator(*p)); ++p) {
            if (*p == '"') {
                quoted = !quoted;
            } else if (item.size() < ParameterCapacity) {
                item.push_back(*p);
            }
        }
        if (item.empty()) break;
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<std::string> CommandLineParameters() {
    std::vector<std::string> parameters;
    if (const char* line = os::GetCommandLineA()) {
        parameters = SplitCommandLine(line);
    } else {
        for (std::string& argument : os::GetArgumentList()) {
            if (argument.empty() && !parameters.empty()) break;
            parameters.push_back(std::move(argument));
        }
    }
    if (!parameters.empty()) parameters.erase(parameters.begin());
    return parameters;
}

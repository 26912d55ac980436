// The command line and parameter files as the options parser reads them:
// nesting, character 26, CR and LF, long lines, read in any piece sizes,
// every option prefix. Built cases: /X names spread over the command line
// and a tree of parameter files come back in the summary exactly, upper-
// cased and in the order given, with the parser's messages in their place.
// Raw cases: any command line and files end in order and in bounded time,
// with the banner first.
#include "cases.h"
#include "fuzz_run.h"

namespace {

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string FileName(std::size_t file) { return "C:\\p\\" + std::to_string(file); }

// What a run of a built case prints, item by item, as the parser must.
struct Model {
    const fuzz::OptionsCase& c;
    std::string messages;
    std::vector<std::string> exclusions;
    bool stop = false;

    void Items(std::size_t list) {
        for (const auto& item : c.lists[list]) {
            if (item.file) {
                Items(item.target);
            } else if (exclusions.size() == 99) {
                messages += "You can not exclude more than 99 ADS\r\n";
                stop = true;
            } else {
                exclusions.push_back(Upper(item.name));
            }
        }
    }
};

void RunBuilt(fuzz::OptionsCase& c) {
    mem::Volume volume;
    volume.Dir("C:\\data");
    // Each file is named once at most, by a list before it; names hold no
    // line end and no end-of-file character; on the command line, which is
    // text, only printable ASCII without the quote.
    std::vector<bool> named(c.lists.size(), false);
    for (std::size_t list = 0; list < c.lists.size(); ++list) {
        for (auto& item : c.lists[list]) {
            if (item.name.size() > 6000) item.name.resize(6000);
            if (item.file && (item.target <= list || item.target >= c.lists.size() || named[item.target])) item.file = false;
            if (item.file) named[item.target] = true;
            for (char& ch : item.name) {
                const unsigned char byte = static_cast<unsigned char>(ch);
                if (byte == 13 || byte == 26 || (list == 0 && (byte <= 32 || byte >= 127 || ch == '"'))) ch = '_';
            }
            if (list == 0 && item.name.size() > 4000) item.name.resize(4000);
        }
    }
    std::string commandLine = "dido C:\\data";
    for (const auto& item : c.lists[0]) commandLine += item.file ? " /P" + FileName(item.target) : " /x" + item.name;
    for (std::size_t list = 1; list < c.lists.size(); ++list) {
        mem::Node& file = volume.Dir("C:\\p").File(std::to_string(list));
        if (c.readPiece != 0) file.readPiece = c.readPiece;
        for (const auto& item : c.lists[list]) {
            file.content += item.file ? "/p" + FileName(item.target) : "/X" + item.name;
            // The last line needs no end; character 26 ends the file before
            // what follows it.
            static const char* const ends[] = {"\r\n", "\r", "\r\n\r\n", "\r\r"};
            const bool last = &item == &c.lists[list].back();
            file.content += last && item.lineEnd == 3 ? std::string("\x1a/Xnot read\r\n") : ends[item.lineEnd];
        }
    }

    Model model{c, {}, {}, false};
    model.Items(0);
    std::string expected = expect::Banner() + model.messages;
    if (!model.stop) {
        std::string tail;
        for (const std::string& name : model.exclusions) {
            tail += "         0 bytes in 0 ADS with the name " + expect::Shown(mem::Wide(name)) + " skipped\r\n";
        }
        expected = expect::Banner() + fuzz::ScanReport("", 0, 0, tail).substr(expect::Banner().size());
    }
    const mem::RunResult run = volume.RunCommandLine(commandLine);
    fuzz::Check(run.exitCode == 0 && volume.openHandles == 0, "the run ends in order", run.out);
    fuzz::Check(run.out == expected, "every /X name comes back in order, upper-cased, with the messages in place", run.out,
                expected);
}

void RunRaw(const fuzz::OptionsCase& c) {
    mem::Volume volume;
    volume.Dir("C:\\data").File("f").Stream("s", 3);
    for (std::size_t file = 0; file < c.files.size(); ++file) {
        mem::Node& node = volume.Dir("C:\\p").File(std::to_string(file));
        node.content = c.files[file];
        if (c.readPiece != 0) node.readPiece = c.readPiece;
    }
    const mem::RunResult run = volume.RunCommandLine("dido " + c.commandLine);
    fuzz::Check(run.exitCode == 0 && volume.openHandles == 0, "the run ends in order", run.out);
    if (run.out.rfind("{\"type\":\"run\",", 0) == 0) {
        // Under /J: objects, each on a line of its own ended by LF.
        bool objects = run.out.back() == '\n' && run.out.find('\r') == std::string::npos;
        for (std::size_t at = 0; objects && at < run.out.size();) {
            const std::size_t end = run.out.find('\n', at);
            objects = run.out[at] == '{' && run.out[end - 1] == '}';
            at = end + 1;
        }
        fuzz::Check(objects, "the JSON report's lines are objects ended by LF", run.out);
        return;
    }
    fuzz::Check(run.out.rfind(expect::Banner(), 0) == 0, "the report begins with the banner or the run's object", run.out);
    fuzz::Check(run.out.compare(run.out.size() - 2, 2, "\r\n") == 0, "the report ends with CR LF", run.out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::OptionsCase c = fuzz::ReadCase<fuzz::OptionsCase>(data, size);
    c.raw ? RunRaw(c) : RunBuilt(c);
    return 0;
}

/*
 * Prints the closing totals from the counters in Run, so it has to follow the walk. The listed
 * total always appears; the exclusion lines depend on FlagX, and the total of all bytes and the
 * disk figures on FlagA. Counters are unsigned in Run and become signed only here, when printed.
 */
#include "dido.h"
#include "platform/platform.h"
#include "report.h"
#include "wide_path.h"

namespace {

// Values from 2^63 up come out negative: 2^64 - 1 prints as -1, right-aligned in ten columns.
std::string TenWideSigned(std::uint64_t value) { return TenWide(static_cast<std::int64_t>(value)); }

void PrintDiskSpace() {
    std::uint64_t availableToCaller = 0;
    std::uint64_t total = 0;
    std::uint64_t totalFree = 0;
    // A failed query drops only the disk lines; the rest of the summary stands.
    if (!os::WithoutRedirection(
            [&] { return os::GetDiskFreeSpaceExW(Run.TargetDir.c_str(), &availableToCaller, &total, &totalFree); })) {
        return;
    }
    // Equal figures mean the caller can use all the free space, so one set of lines is enough.
    // With 100 bytes available to the caller and 150 free in total, the last line below shows the
    // difference, 50.
    if (availableToCaller == totalFree) {
        WriteLine(TenWideSigned(total) + " total bytes on this disk");
        WriteLine(TenWideSigned(availableToCaller) + " free bytes on this disk");
    } else {
        WriteLine(TenWideSigned(total) + " total bytes available on this disk for current user");
        WriteLine(TenWideSigned(availableToCaller) + " free bytes available on this disk for current user");
        WriteLine(TenWideSigned(totalFree - availableToCaller) + " free bytes available on this disk for all users");
    }
}

}  // namespace

void PrintSummary() {
    if (Run.ErrorSeen) {
        WriteLine("");
        WriteLine("The following summary might be incorrect because there was at least one error!");
    }
    WriteLine("");
    WriteLine(TenWideSigned(Run.ListedBytes) + " bytes in " + std::to_string(static_cast<std::int32_t>(Run.ListedCount)) +
              " ADS listed");
    if (Run.FlagX) {
        // Entries print in the order they were given, including those with no hits.
        for (int i = 0; i < Run.Exclusions.Count; ++i) {
            const ExclusionEntry& entry = Run.Exclusions.Entries[i];
            WriteLine(TenWideSigned(entry.ByteSum) + " bytes in " + std::to_string(static_cast<std::int32_t>(entry.HitCount)) +
                      " ADS with the name " + entry.Name + " skipped");
        }
    }
    if (!Run.FlagA) return;
    std::string used = TenWideSigned(Run.AllBytes) + " bytes (uncompressed) used by " + PlainNarrow(Run.TargetDir.c_str());
    if (Run.FlagS) used += " and subdirectories";
    WriteLine(used);
    WriteLine("");
    PrintDiskSpace();
    WriteLine("");
}

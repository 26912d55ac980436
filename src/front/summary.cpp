/*
 * Ends the report with its summary, querying disk space only under /A; the writer gets null
 * without it.
 */
#include "dido.h"
#include "platform/platform.h"
#include "report.h"

void PrintSummary() {
    DiskSpace disk;
    const bool known = Run.FlagA && os::WithoutRedirection([&] {
        return os::GetDiskFreeSpaceExW(Run.TargetDir.c_str(), &disk.availableToCaller, &disk.total, &disk.totalFree);
    });
    Report().Summary(known ? &disk : nullptr);
}

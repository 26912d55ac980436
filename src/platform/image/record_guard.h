// The library parses MFT records itself, all of them on a volume's first
// directory read, and some damage makes it read outside its buffers. So
// before it opens an NTFS volume, every FILE record of the volume's $MFT is
// checked by the backend's own record reader, and each one that is not whole
// reads back to the library as zeros (no FILE record): the library sees a
// record it cannot use and fails on it alone. The backend's own reads of such
// a record see the same zeros and report the file as corrupt.
#pragma once

#include <tsk/libtsk.h>

namespace os::image {

// Puts the image's reads behind the guard (once per image).
void GuardImage(TSK_IMG_INFO* image);
// Checks the records of the NTFS volume at `offset` bytes into the image, if
// it holds one, and hides those that are not whole.
void GuardVolume(TSK_IMG_INFO* image, TSK_OFF_T offset);
// Forgets the image (before it is closed).
void UnguardImage(TSK_IMG_INFO* image);

}  // namespace os::image

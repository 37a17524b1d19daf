#pragma once
// The checks of each folder's coders that need no data (their properties, sizes and layout), and
// the plan of how each folder is decoded: by this system's own decoders or by the archive
// library.
#include "util/seven_zip/entries.h"
#include "util/seven_zip/structure.h"

namespace Util {
namespace SevenZip {

// A coder's properties, as far as they can be judged alone. LZMA is decoded through liblzma, which
// takes lc + lp up to 4 only, where 7-Zip writes up to lc=8 (7zz a -m0=LZMA:lc=8): such data is
// packed with a method this system cannot read, not damaged; properties no LZMA writer gives are
// damage. The branch filters (BCJ, PPC, IA64, ARM, ARMT, SPARC) take none: one that carries some
// is refused as unsupported, as the 7-Zip tool refuses it.
void checkCoderProperties(const CCoder& coder);
// Copy and the filters give as many bytes as they are given.
void checkFilterSizes(const CFolder& folder);
// The folders take the packed streams in order, each as many as it has packed inputs; one that
// feeds Copy or a filter holds what that gives.
void checkPackedStreams(const CStreams& streams);
// Only the layouts of coders the archive library decodes as written are taken.
void checkLayout(const CFolder& folder);
// How each folder is decoded, and where its packed streams lie (the headers were checked: the
// folders take the packed streams in order, inside the file).
void planFolders(const CStreams& main, CSevenZipEntries& entries);

}  // namespace SevenZip
}  // namespace Util

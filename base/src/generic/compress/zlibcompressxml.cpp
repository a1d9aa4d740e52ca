/*
 * Compresses the document's printed text at level 9, zlib's best.
 */
#include "generic/compress/zlib.h"
#include "generic/xml/xmlwrapper.h"

xstring ZlibCompressXml(const XXML& xml)
{
    return ZlibCompress(xml.GetText(XXML::PRINT_TREE), 9);
}

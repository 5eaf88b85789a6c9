// The version block of the plug-in. The macros serve the resource compiler; the
// record below them serves the code and the tests. Both come from the same values.
#pragma once

#define ORVEX_VERSION_BINARY 1, 0, 0, 1
#define ORVEX_VERSION_TEXT "1, 0, 0, 1"
#define ORVEX_FILE_DESCRIPTION "GPU.DLL (CPU only driver + LFB obtained from DirectX)"
#define ORVEX_COMPANY_NAME "Tolvane"
#define ORVEX_PRODUCT_NAME "Orvex GPU Software Renderer"
#define ORVEX_INTERNAL_NAME "gpu"
#define ORVEX_ORIGINAL_FILENAME "gpu.dll"
#define ORVEX_LEGAL_COPYRIGHT "Copyright (C) Tolvane"
#define ORVEX_LANGUAGE 0x0409  // US English
#define ORVEX_CODE_PAGE 1200   // Unicode
#define ORVEX_STRING_TABLE "040904b0"  // language and code page, as the string table is named

#ifndef RC_INVOKED
#include <cstdint>

namespace orvex {

struct VersionBlock {
    uint16_t fileVersion[4];
    uint16_t productVersion[4];
    const char* fileVersionText;
    const char* productVersionText;
    const char* fileDescription;
    const char* companyName;
    const char* productName;
    const char* internalName;
    const char* originalFilename;
    const char* legalCopyright;
    uint16_t language;
    uint16_t codePage;
};

inline constexpr VersionBlock kVersionBlock{
    {ORVEX_VERSION_BINARY},  {ORVEX_VERSION_BINARY}, ORVEX_VERSION_TEXT,      ORVEX_VERSION_TEXT,
    ORVEX_FILE_DESCRIPTION,  ORVEX_COMPANY_NAME,     ORVEX_PRODUCT_NAME,      ORVEX_INTERNAL_NAME,
    ORVEX_ORIGINAL_FILENAME, ORVEX_LEGAL_COPYRIGHT,  ORVEX_LANGUAGE,          ORVEX_CODE_PAGE,
};

}  // namespace orvex
#endif

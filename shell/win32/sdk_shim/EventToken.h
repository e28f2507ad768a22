// The web view SDK's header asks for "EventToken.h"; mingw-w64 ships it in lower case, and this
// file system tells the two apart.
#pragma once
#include <eventtoken.h>

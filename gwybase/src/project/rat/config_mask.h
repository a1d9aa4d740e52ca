#pragma once
// Device configurations as they may be logged: the text of every element whose name speaks of
// a secret (password, pwd, secret, key, token) is replaced by "***".
#include "generic/string/xstring.h"

xstring MaskConfigSecrets(const xstring& xml);

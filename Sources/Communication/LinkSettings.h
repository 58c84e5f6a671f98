#pragma once

// Numeric settings of the links and their side channels. Values read back from the settings
// file arrive as text; a missing or unreadable value gives the built-in default.
class LinkSettings
{
public:
    // The setting read anew as a whole number, or `fallback`.
    static int number(const char* key, int fallback);
};

#pragma once

#include <fstream>
#include <sstream>
#include <string>

/// The text of a mix view fixture ("" when it cannot be read).
inline std::string readMixFixture(const char *name)
{
    std::ifstream in(std::string(TAVOLUNE_FIXTURES_DIR) + "/mix/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/// The 2.3 MB view of a 150-song mix, read once.
inline const std::string &largeMixText()
{
    static const std::string text = readMixFixture("large-mix-150.json");
    return text;
}

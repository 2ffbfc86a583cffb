#pragma once

#include <fstream>
#include <sstream>
#include <string>

/// The bytes of a shared fixture (`relative` below the fixtures folder); "" when it cannot be read.
inline std::string readSharedFixture(const std::string &relative)
{
    std::ifstream in(std::string(TAVOLUNE_FIXTURES_DIR) + "/" + relative, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/// The 2.3 MB view of a 150-section mix, read once.
inline const std::string &largeMixText()
{
    static const std::string text = readSharedFixture("mix/large-mix-150.json");
    return text;
}

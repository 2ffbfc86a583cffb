#pragma once

#include "kit/json.h"

#include <cstddef>
#include <string_view>

class JsonTextReader;

/// One member a caller reads straight from the text instead of into the tree: the member `innerKey`
/// of the map the top map holds under `outerKey`. A reader of a large record skips building the
/// general values it would only read once.
class JsonMemberClaim
{
public:
    virtual ~JsonMemberClaim() = default;
    [[nodiscard]] virtual std::string_view outerKey() const = 0;
    [[nodiscard]] virtual std::string_view innerKey() const = 0;
    /// The outer member was met (again): whatever an earlier one gave no longer counts, as a
    /// repeated key's last value is the one that counts.
    virtual void forget() = 0;
    /// Reads the value at the reader's cursor, which may open `depthLeft` containers more. True:
    /// the reader is past it and the member stays out of the tree. False: the tree takes the value,
    /// read again from where it starts.
    virtual bool read(JsonTextReader &reader, std::size_t depthLeft) = 0;
};

/// Parses one JSON text held in one piece, into exactly the values `parseJson` gives (member order,
/// number kinds, reals to the last bit, the last of repeated keys) and failing on exactly the texts it
/// fails on, but in one pass built for large texts (see JsonTextReader). The link reads its large
/// replies with it. With a claim, the member it reads is left out of the value. The parser's stack
/// of values not yet placed lives in `stackStorage` (default: the heap).
[[nodiscard]] Expected<json::value, std::string> parseJsonFast(std::string_view text, json::storage_ptr storage = {},
                                                               JsonMemberClaim *claim = nullptr,
                                                               json::storage_ptr stackStorage = {});

/*
 * Holds JsonMemberCursor to the answers of the plain json readers on the same object. One cursor
 * serves a whole sequence of lookups, so a result that depended on what was asked before would
 * show up as a difference.
 */
#include "kit/json_member_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// The cursor answers every key, asked in any order and again, as the plain reader does: present
/// keys, absent keys of a length some member has and of one none has, the empty key, and keys that
/// share a length and a prefix.
TEST(JsonMemberCursor, FindsWhatThePlainReaderFindsInAnyOrder)
{
    // auto makes object a value of its own. The parse result it is taken from is a temporary that
    // ends with this statement.
    const auto object
        = parseJson(R"({"clip_id":"a","title":"t","tier":1,"tiers":[1],"":null,"bpm":120.5,)"
                    R"("key":{"k":true},"long_key_name_beyond_sixty_three_characters_for_the_length_mask_x":7})")
              ->get_object();
    // Indices 0 to 7 are members, 8 to 14 are absent. Near misses are chosen on purpose: index 8
    // differs from 7 only in its last character, past the 63rd, and "tITLE" and "tierz" have the
    // length of "title" and "tiers".
    const std::vector<std::string> keys = {"clip_id",
                                           "title",
                                           "tier",
                                           "tiers",
                                           "",
                                           "bpm",
                                           "key",
                                           "long_key_name_beyond_sixty_three_characters_for_the_length_mask_x",
                                           "long_key_name_beyond_sixty_three_characters_for_the_length_mask_y",
                                           "titl",
                                           "tITLE",
                                           "tierz",
                                           "none",
                                           "keys",
                                           "clip"};
    // Entries are indices into keys. The third order repeats itself: 6 again after 0, 3 twice
    // running and 0 once more at the end, with the absent 12 and 8 in between.
    const std::vector<std::vector<std::size_t>> orders = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
        {14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
        {6, 0, 6, 3, 3, 12, 1, 7, 2, 5, 4, 8, 0},
    };
    for (const auto &order : orders) {
        // Created per order, so each order starts from a fresh cursor and then keeps it for all
        // its keys.
        const JsonMemberCursor cursor(object);
        for (const std::size_t i : order) {
            SCOPED_TRACE(keys[i]);
            EXPECT_EQ(cursor.find(keys[i]), jsonMember(object, keys[i]));
            // The object and array readers return pointers, so equality here means the same node,
            // not just equal content. Each key is read as every type, so a wrong type has to come
            // out alike on both sides.
            EXPECT_EQ(cursor.object(keys[i]), jsonObject(object, keys[i]));
            EXPECT_EQ(cursor.array(keys[i]), jsonArray(object, keys[i]));
            EXPECT_EQ(cursor.boolean(keys[i]), jsonBool(object, keys[i]));
            EXPECT_EQ(cursor.number(keys[i]), jsonNumber(object, keys[i]));
            EXPECT_EQ(cursor.string(keys[i]), jsonString(object, keys[i]));
        }
    }
    const json::object empty;
    // An object with no members has nothing to match, not even the empty key that the object above
    // does contain.
    EXPECT_EQ(JsonMemberCursor(empty).find(""), nullptr);
}

} // namespace

/*
 * Turns a JSON text into a value tree in one pass, without recursion. A loop moves between three
 * steps: read and push a value, read and push a key, and see whether the container around a
 * finished value goes on or closes. An array of open containers keeps the kind and member count of
 * each, and the count tells the value stack how many entries to fold on closing. A claim can take
 * a member at depth two off this path by reading it from the text itself.
 */
#include "kit/json_fast_parse.h"

#include "kit/json_text_reader.h"

#include <boost/json/value_stack.hpp>

#include <array>

namespace {

class FastParser
{
public:
    // Pending values start out in m_stackRoom and use stackStorage once they outgrow it. reset()
    // sets the storage of the finished tree and has to come before the first push.
    FastParser(std::string_view text, json::storage_ptr storage, JsonMemberClaim *claim, json::storage_ptr stackStorage)
        : m_reader(text)
        , m_stack(std::move(stackStorage), m_stackRoom, sizeof m_stackRoom)
        , m_claim(claim)
    {
        m_stack.reset(std::move(storage));
    }

    bool parse();
    // Call only after parse() returned true, when the stack holds exactly one finished value.
    [[nodiscard]] json::value release() { return m_stack.release(); }
    [[nodiscard]] const std::string &error() const { return m_reader.error(); }

private:
    enum class Step { Value, Key, After };
    struct Open
    {
        bool object = false;
        bool claimed = false; // the map under the claim's outer key
        // Members pushed so far. A claimed member is not among them, as the stack folds exactly
        // this many on closing.
        std::size_t count = 0;
    };

    bool number()
    {
        JsonTextReader::Number n;
        if (!m_reader.number(n))
            return false;
        switch (n.kind) {
        case JsonTextReader::Number::Kind::Int64:
            m_stack.push_int64(n.int64);
            break;
        case JsonTextReader::Number::Kind::UInt64:
            m_stack.push_uint64(n.uint64);
            break;
        case JsonTextReader::Number::Kind::Double:
            m_stack.push_double(n.real);
            break;
        }
        return true;
    }

    JsonTextReader m_reader;
    unsigned char m_stackRoom[4096];
    json::value_stack m_stack;
    JsonMemberClaim *const m_claim;
};

bool FastParser::parse()
{
    constexpr std::size_t kMaxDepth = JsonTextReader::kMaxDepth;
    std::array<Open, kMaxDepth> open;
    std::size_t depth = 0;
    Step step = Step::Value;
    bool outerValue = false; // the value about to be read is the claim's outer member's
    bool counted = true;     // the value just read went into the tree
    std::string_view text;
    for (;;) {
        switch (step) {
        case Step::Value: {
            const char c = m_reader.peek();
            // A NUL byte in the text also peeks as 0, so the end is tested by itself; a real NUL
            // falls through to number(), which refuses it.
            if (m_reader.atEnd())
                return m_reader.fail("the text ends before a value");
            step = Step::After;
            switch (c) {
            case '{':
            case '[': {
                const bool object = c == '{';
                // Tested before the bracket is taken, so a 65th level fails even when it is empty.
                if (depth == kMaxDepth)
                    return m_reader.fail("nested too deep");
                m_reader.take(c);
                // An empty container closes here and nowhere else. In [1,] the step after the
                // comma is Value, so the bracket reaches number() and fails.
                if (m_reader.take(object ? '}' : ']')) {
                    if (object)
                        m_stack.push_object(0);
                    else
                        m_stack.push_array(0);
                    break;
                }
                open[depth++] = Open{object, object && outerValue, 0};
                step = object ? Step::Key : Step::Value;
                break;
            }
            case '"':
                m_reader.take('"');
                if (!m_reader.text(text))
                    return false;
                m_stack.push_string(text);
                break;
            case 't':
                if (!m_reader.literal("true"))
                    return false;
                m_stack.push_bool(true);
                break;
            case 'f':
                if (!m_reader.literal("false"))
                    return false;
                m_stack.push_bool(false);
                break;
            case 'n':
                if (!m_reader.literal("null"))
                    return false;
                m_stack.push_null();
                break;
            default:
                if (!number())
                    return false;
                break;
            }
            // A container opened above has already copied the flag into its claimed field;
            // clearing it keeps later values from matching.
            outerValue = false;
            break;
        }
        case Step::Key: {
            if (!m_reader.key(text))
                return false;
            step = Step::Value;
            if (m_claim && depth == 1 && text == m_claim->outerKey()) {
                m_claim->forget();
                outerValue = true;
            } else if (m_claim && depth == 2 && open[1].claimed && text == m_claim->innerKey()) {
                const char *value = m_reader.at();
                // At depth 2 the claim may open 64 - 2 = 62 more containers. On success neither
                // key nor value was pushed, so After must not count the member.
                if (m_claim->read(m_reader, kMaxDepth - depth)) {
                    step = Step::After;
                    counted = false;
                    break;
                }
                m_reader.rewind(value);
                text = m_claim->innerKey(); // the reader may have used the scratch the key was in
            }
            m_stack.push_key(text);
            break;
        }
        case Step::After: {
            m_reader.skipSpace();
            if (depth == 0) {
                if (!m_reader.atEnd())
                    return m_reader.fail("text after the value");
                return true;
            }
            Open &top = open[depth - 1];
            if (counted)
                ++top.count;
            counted = true;
            if (m_reader.atEnd())
                return m_reader.fail("the text ends inside a container");
            if (m_reader.take(',')) {
                step = top.object ? Step::Key : Step::Value;
                break;
            }
            if (!m_reader.take(top.object ? '}' : ']'))
                return m_reader.fail("expected a comma or the container's end");
            // The folded container is now a value of its parent and step is still After, so the
            // next pass counts it there: in [[1]] the inner array folds one entry, then raises the
            // outer count to 1.
            if (top.object)
                m_stack.push_object(top.count);
            else
                m_stack.push_array(top.count);
            --depth;
            break;
        }
        }
    }
}

} // namespace

Expected<json::value, std::string> parseJsonFast(std::string_view text, json::storage_ptr storage,
                                                 JsonMemberClaim *claim, json::storage_ptr stackStorage)
{
    FastParser parser(text, std::move(storage), claim, std::move(stackStorage));
    if (!parser.parse())
        return Expected<json::value, std::string>::failure(parser.error());
    return parser.release();
}

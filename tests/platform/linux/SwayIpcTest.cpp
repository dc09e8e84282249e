/*
 * Checks the sway IPC framing and reply parsing: encode builds a frame, take pulls whole frames
 * off a growing receive buffer, and focusedWorkspace picks the focused workspace's rectangle out
 * of a get_workspaces reply. Frames are the six-byte "i3-ipc" magic followed by a 32-bit payload
 * length and a 32-bit type, 14 bytes in all before the payload.
 */
#include "linux_platform/SwayIpc.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace qm::sway_ipc {
namespace {

TEST(SwayIpc, TakesWholeMessagesOffTheStreamAndRefusesWhatIsNoMessage)
{
    const QByteArray first = encode(getWorkspaces, QByteArrayLiteral("[1]"));
    const QByteArray event = encode(eventBit | 0U, QByteArrayLiteral("{}"));
    EXPECT_EQ(first.left(6), QByteArrayLiteral("i3-ipc"));
    // A 14-byte header plus the 3-byte "[1]" payload gives 17 bytes.
    EXPECT_EQ(first.size(), 14 + 3);

    // Two messages arriving a byte at a time: each comes once it is whole, in order.
    QByteArray stream = first + event;
    QByteArray buffer;
    bool broken = false;
    std::vector<Message> taken;
    // Feeding one byte at a time checks that take returns nothing until a frame is complete, and
    // the inner loop drains every frame the buffer holds.
    for (char byte : stream) {
        buffer.append(byte);
        while (auto message = take(buffer, broken)) taken.push_back(*message);
    }
    EXPECT_FALSE(broken);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].type, getWorkspaces);
    EXPECT_EQ(taken[0].payload, QByteArrayLiteral("[1]"));
    EXPECT_EQ(taken[1].type, eventBit);
    EXPECT_EQ(taken[1].payload, QByteArrayLiteral("{}"));
    EXPECT_TRUE(buffer.isEmpty());

    struct Case {
        const char* name;
        QByteArray bytes;
        bool broken;
    };
    QByteArray huge = encode(getWorkspaces, {});
    const std::uint32_t tooLong = maxPayload + 1;
    // The length field sits right after the six magic bytes and is written in host byte order, as
    // the IPC expects.
    std::memcpy(huge.data() + 6, &tooLong, sizeof tooLong);
    const Case cases[] = {
        {"an empty stream", {}, false},
        {"half a magic", QByteArrayLiteral("i3-"), false},
        {"a header without its payload", first.left(16), false},
        {"another protocol", QByteArrayLiteral("HTTP/1.1 200 OK\r\n"), true},
        {"a wrong first byte", QByteArrayLiteral("x"), true},
        {"a length past any desktop", huge, true},
    };
    for (const Case& c : cases) {
        QByteArray bytes = c.bytes;
        bool b = false;
        // A fresh flag per case shows that take sets it only for bytes that can never become a
        // message.
        EXPECT_FALSE(take(bytes, b).has_value()) << c.name;
        EXPECT_EQ(b, c.broken) << c.name;
        EXPECT_EQ(bytes, c.bytes) << c.name << ": nothing is taken off an incomplete or broken stream";
    }
}

TEST(SwayIpc, FindsTheFocusedWorkspace)
{
    struct Case {
        const char* name;
        QByteArray reply;
        std::optional<QRect> expected;
    };
    // A result comes only from a JSON array holding a focused entry whose rect has numeric fields
    // and a non-zero size; negative coordinates are kept as they are.
    const Case cases[] = {
        {"the focused one of two outputs",
         R"([{"num":1,"focused":false,"rect":{"x":0,"y":0,"width":1280,"height":800},"output":"HEADLESS-1"},
             {"num":2,"focused":true,"rect":{"x":1280,"y":0,"width":1024,"height":768},"output":"HEADLESS-2"}])",
         QRect(1280, 0, 1024, 768)},
        {"negative layout coordinates", R"([{"focused":true,"rect":{"x":-1920,"y":-200,"width":1920,"height":1080}}])",
         QRect(-1920, -200, 1920, 1080)},
        {"none focused", R"([{"focused":false,"rect":{"x":0,"y":0,"width":1280,"height":800}}])", std::nullopt},
        {"no rectangle", R"([{"focused":true}])", std::nullopt},
        {"a rectangle of text", R"([{"focused":true,"rect":{"x":"0","y":0,"width":10,"height":10}}])", std::nullopt},
        {"an empty rectangle", R"([{"focused":true,"rect":{"x":0,"y":0,"width":0,"height":800}}])", std::nullopt},
        {"an object, not a list", R"({"focused":true})", std::nullopt},
        {"not JSON", "[{\"focused\":tr", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(focusedWorkspace(c.reply), c.expected) << c.name;
}

} // namespace
} // namespace qm::sway_ipc

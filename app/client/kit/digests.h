#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

/// SHA-256 of `bytes`, raw (32 bytes).
[[nodiscard]] QByteArray sha256(QByteArrayView bytes);
/// SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
[[nodiscard]] QString sha256Hex(QByteArrayView bytes);
/// SHA-512 of the concatenation of `parts`, raw (64 bytes).
[[nodiscard]] QByteArray sha512(std::initializer_list<QByteArrayView> parts);

/// True for exactly 64 characters of 0-9 and a-f.
[[nodiscard]] bool isLowerHexSha256(QStringView text);

/// A SHA-256 fed in slices.
class Sha256Stream
{
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream &) = delete;
    Sha256Stream &operator=(const Sha256Stream &) = delete;

    void add(QByteArrayView bytes);
    /// The lower-case hexadecimal digest; the stream is spent afterwards.
    [[nodiscard]] QString finishHex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>

class QSettings;

/// The client's key-value preferences. Every value keeps its type across processes (an INI file on
/// its own reads everything back as text), so each stored value carries a type tag. A value of the
/// wrong type, or one that no longer decodes, reads as absent.
class Preferences : public QObject
{
    Q_OBJECT
public:
    /// The platform's preference store of the client.
    explicit Preferences(QObject *parent = nullptr);
    /// A store in the given INI file (tests, tools).
    explicit Preferences(const QString &filePath, QObject *parent = nullptr);
    ~Preferences() override;

    [[nodiscard]] std::optional<bool> getBool(const QString &key) const;
    [[nodiscard]] std::optional<std::int64_t> getInt(const QString &key) const;
    [[nodiscard]] std::optional<double> getDouble(const QString &key) const;
    [[nodiscard]] std::optional<QString> getString(const QString &key) const;
    [[nodiscard]] std::optional<QStringList> getStringList(const QString &key) const;
    /// The stored value with its type (bool, qint64, double, QString, QStringList), or invalid.
    [[nodiscard]] QVariant get(const QString &key) const;

    void setBool(const QString &key, bool value);
    void setInt(const QString &key, std::int64_t value);
    void setDouble(const QString &key, double value);
    void setString(const QString &key, const QString &value);
    void setStringList(const QString &key, const QStringList &value);

    [[nodiscard]] bool containsKey(const QString &key) const;
    [[nodiscard]] QStringList keys() const;
    void remove(const QString &key);
    void clear();
    /// Writes pending changes to disk; false when the store could not be written.
    bool sync();
    [[nodiscard]] QString fileName() const;

signals:
    void changed(const QString &key);

private:
    void write(const QString &key, const QString &encoded);
    [[nodiscard]] std::optional<QString> raw(const QString &key) const;
    [[nodiscard]] std::optional<std::pair<QChar, QString>> tagged(const QString &key) const;

    std::unique_ptr<QSettings> m_settings;
};

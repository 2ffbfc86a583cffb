#pragma once

#include <QObject>

/// The mix page's survey of the sections. It would be refreshed while the roll does not follow the
/// playhead, which never happens, so it only learns that the sections changed: it asks nothing and
/// holds no sections.
class MixSurveyStore : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] bool stale() const { return m_stale; }
    /// Notifies unless already stale.
    void markStale()
    {
        if (m_stale)
            return;
        m_stale = true;
        emit changed();
    }

signals:
    void changed();

private:
    bool m_stale = false;
};

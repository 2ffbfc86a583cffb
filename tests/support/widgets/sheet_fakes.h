#pragma once

#include "models/library/query_clip_row.h"
#include "state/library/library_filter_store.h"
#include "state/library/query_library_store.h"
#include "widgets/opener_picker/opener_picker.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

/// The outcome of a flow the test started and drives through the screen: unset while it runs.
template<class T>
struct FlowResult
{
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

/// Runs `task` to its end, keeping its answer or what it threw.
template<class T>
QCoro::Task<> runFlow(QCoro::Task<T> task, FlowResult<T> &out)
{
    try {
        out.value = co_await std::move(task);
    } catch (...) {
        out.error = std::current_exception();
    }
    out.done = true;
}

/// The library's song browser as a list of scripted rows, each a button "fake_row_<clip id>". It
/// keeps an eye on the stores it was handed.
struct FakeBrowseSurface
{
    std::vector<QueryClipRow> rows;
    bool fail = false;
    std::vector<BrowsePickRequest> requests;
    QPointer<QueryLibraryStore> query;
    QPointer<LibraryFilterStore> filter;

    void addRow(const QString &clipId, const QString &title, const QString &artist)
    {
        QueryClipRow row;
        row.clipId = clipId;
        row.title = title;
        row.artists = QStringList{artist};
        rows.push_back(row);
    }

    BrowseSurfaceFactory factory()
    {
        return [this](const BrowsePickRequest &request, QWidget *parent) -> QWidget * {
            requests.push_back(request);
            query = request.query;
            filter = request.filter;
            if (fail)
                throw std::runtime_error("the browser could not be built");
            auto *list = new QWidget(parent);
            list->setObjectName(QStringLiteral("fake_browse"));
            auto *column = new QVBoxLayout(list);
            for (const QueryClipRow &row : rows) {
                auto *button = new QPushButton(row.identityLabel(), list);
                button->setObjectName(QStringLiteral("fake_row_") + row.clipId);
                button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
                QObject::connect(button, &QPushButton::clicked, list, [onPick = request.onPick, row] { onPick(row); });
                column->addWidget(button);
            }
            column->addStretch(1);
            return list;
        };
    }
};

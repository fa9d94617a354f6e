// SPDX-License-Identifier: AGPL-3.0-or-later
// What the job list offers beyond editing: a preview of the current entry beside the window
// (Space, the context menu; it follows the current entry while open), the context menu, and
// opening the folder of an entry.

#include "app/apptitle.h"
#include "app/form1.h"
#include "app/previewwindow.h"
#include "core/dialogs.h"
#include "joblist/joblist.h"
#include "joblist/listediting.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QUrl>

void Form1::createListActions() {
    // The keys are handled by the list itself (Space here, Delete by the editing rules); the
    // menu only names them.
    PreviewAction = new QAction(QStringLiteral("&Preview\tSpace"), this);
    PreviewAction->setObjectName(QStringLiteral("PreviewAction"));
    RemoveAction = new QAction(QStringLiteral("&Remove\tDel"), this);
    RemoveAction->setObjectName(QStringLiteral("RemoveAction"));
    OpenFolderAction = new QAction(QStringLiteral("Open Containing &Folder"), this);
    OpenFolderAction->setObjectName(QStringLiteral("OpenFolderAction"));
    connect(PreviewAction, &QAction::triggered, this, &Form1::showPreview);
    connect(RemoveAction, &QAction::triggered, this, [this] { m_listEditing->RemoveSelected(); });
    connect(OpenFolderAction, &QAction::triggered, this, [this] {
        const QString entry = currentEntry();
        if (!entry.isEmpty()) {
            openFolder(QFileInfo(entry).absolutePath());
        }
    });
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ListView1, &QWidget::customContextMenuRequested, this, &Form1::showListMenu);
    connect(ListView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (m_preview != nullptr && m_preview->isVisible() && current.isValid()) {
                    m_preview->showFile(currentEntry());
                }
            });
}

QString Form1::currentEntry() const {
    const QModelIndex current = ListView1->currentIndex();
    return current.isValid() ? JobList::EntryText(ListView1, current.row() + 1) : QString();
}

QMenu* Form1::showListMenu(const QPoint& position) {
    // A click on an entry outside the selection makes it the selection, as file managers do.
    const QModelIndex at = ListView1->indexAt(position);
    if (at.isValid() && !ListView1->selectionModel()->isRowSelected(at.row())) {
        ListView1->selectionModel()->setCurrentIndex(
            at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    const bool hasEntry = !currentEntry().isEmpty();
    PreviewAction->setEnabled(hasEntry);
    OpenFolderAction->setEnabled(hasEntry);
    RemoveAction->setEnabled(!isBusy() && ListView1->selectionModel()->hasSelection());
    auto* menu = new QMenu(ListView1);
    menu->setObjectName(QStringLiteral("ListMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(PreviewAction);
    menu->addAction(RemoveAction);
    menu->addSeparator();
    menu->addAction(OpenFolderAction);
    menu->popup(ListView1->viewport()->mapToGlobal(position));
    return menu;
}

void Form1::showPreview() {
    const QString entry = currentEntry();
    if (entry.isEmpty()) {
        return;
    }
    if (m_preview == nullptr) {
        m_preview = new PreviewWindow(m_dialogs, m_tools, this);
        // The keyboard stays in the list, so that the arrows move through the files while the
        // preview follows.
        m_preview->setAttribute(Qt::WA_ShowWithoutActivating);
    }
    m_preview->showFile(entry);
    if (!m_preview->isVisible()) {
        m_preview->placeBeside(this);
        m_preview->show();
    }
    m_preview->raise();
}

void Form1::togglePreview() {
    if (m_preview != nullptr && m_preview->isVisible()) {
        m_preview->close();
    } else {
        showPreview();
    }
}

void Form1::openFolder(const QString& folder) {
    if (m_dialogs.openUrl(QUrl::fromLocalFile(folder))) {
        return;
    }
    m_dialogs.message(this,
                      QStringLiteral("The folder could not be opened: no program on this computer "
                                     "is set up to open folders.\n\nIts path, to copy:\n") +
                          QDir::toNativeSeparators(folder),
                      ApplicationTitle());
}

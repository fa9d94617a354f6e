#include "joblist/joblist.h"

#include <QTreeWidget>

namespace JobList {

QTreeWidgetItem* Append(QTreeWidget* list, const QString& text) {
    auto* item = new QTreeWidgetItem(QStringList{text});
    // Entries are texts only: no check box, no editing, no dropping onto an entry.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled);
    list->addTopLevelItem(item);
    return item;
}

int Count(const QTreeWidget* list) {
    return list->topLevelItemCount();
}

QString EntryText(const QTreeWidget* list, int position) {
    const QTreeWidgetItem* item = list->topLevelItem(position - 1);
    return item ? item->text(0) : QString();
}

}  // namespace JobList

namespace Main {

bool ListContains(const QTreeWidget* list, const QString& text) {
    const int count = list->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        // text() returns a shared copy of the stored string: no per-entry allocation.
        if (list->topLevelItem(i)->text(0) == text) {
            return true;
        }
    }
    return false;
}

}  // namespace Main

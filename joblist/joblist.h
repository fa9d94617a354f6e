#pragma once

#include <QString>

class QTreeWidget;
class QTreeWidgetItem;

// The job list is the items of ListView1: one text per entry, the input file's path as the
// adding action produced it, in run order. Positions are 1-based. Nothing is filtered here:
// appending never looks at the entries already there.
namespace JobList {

QTreeWidgetItem* Append(QTreeWidget* list, const QString& text);
int Count(const QTreeWidget* list);
// The text at a 1-based position; the empty text when the position does not exist.
QString EntryText(const QTreeWidget* list, int position);

}  // namespace JobList

namespace Main {

// True when an entry's text equals text exactly (case-sensitive, no trimming or normalising).
bool ListContains(const QTreeWidget* list, const QString& text);

}  // namespace Main

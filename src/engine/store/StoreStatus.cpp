// This file implements the texts of the store's status.
#include "store/StoreStatus.h"

#include <QCoreApplication>

#include "samplefile/Schema.h"

namespace tr {

// Turns a store's status into one translated line for the operator, and a commit into the ring
// slot it ended on. StoreStatus::text() returns at the first case that applies, so the order of
// its tests is the priority of the messages; its wording for a fault comes from faultText().
QString faultText(DbFault fault)
{
    switch (fault) {
    case DbFault::None: return QString();
    case DbFault::Busy: return QCoreApplication::translate("tr::StoreStatus", "数据库被锁定");
    case DbFault::Full: return QCoreApplication::translate("tr::StoreStatus", "磁盘已满");
    case DbFault::ReadOnly: return QCoreApplication::translate("tr::StoreStatus", "数据库只读");
    case DbFault::CantOpen: return QCoreApplication::translate("tr::StoreStatus", "无法打开数据库");
    case DbFault::NoFiles:
        return QCoreApplication::translate("tr::StoreStatus", "打开的文件过多，无法打开数据库");
    case DbFault::Damaged: return QCoreApplication::translate("tr::StoreStatus", "数据库已损坏");
    case DbFault::Io: return QCoreApplication::translate("tr::StoreStatus", "无法写入数据库");
    }
    return QString();
}

QString StoreStatus::text() const
{
    if (keeper == RecordKeeper::Logger)
        return QCoreApplication::translate("tr::StoreStatus", "由记录程序记录");
    if (keeper == RecordKeeper::StoppedLogger)
        return QCoreApplication::translate("tr::StoreStatus", "记录程序已停止");
    // SampleStore::publish() also clears ok when the folder is not held, which may leave no fault
    // to name, so the note gives the reason. With both present, the fault wins.
    if (!ok)
        return fault == DbFault::None ? folderNote : faultText(fault);
    // What became of the folder covers a file that moved with it; a file
    // replaced is told after it.
    const QString moved =
        QCoreApplication::translate("tr::StoreStatus", "数据文件夹已被移动，继续写入 %1")
            .arg(movedTo);
    const QString swapped = QCoreApplication::translate(
        "tr::StoreStatus", "数据库文件已被替换，新记录写入替换后的文件");
    if (!movedTo.isEmpty())
        return folderNote.isEmpty() ? moved : folderNote;
    if (replaced)
        return folderNote.isEmpty() ? swapped : folderNote + QStringLiteral("；") + swapped;
    if (!folderNote.isEmpty())
        return folderNote;
    if (!movedAside.isEmpty())
        return QCoreApplication::translate("tr::StoreStatus", "数据库已损坏，已另存为 %1")
            .arg(movedAside);
    return QString();
}

int32_t StoreCommit::lastSlot() const
{
    // Counts from zero so that the remainder wraps onto slot 1, not 0: firstSlot 65499 with count
    // 4 gives (65498 + 3) % 65500 + 1 = 2. An empty commit gives 0, which is no slot.
    return count > 0 ? (firstSlot - 1 + count - 1) % RingSlots + 1 : 0;
}

} // namespace tr

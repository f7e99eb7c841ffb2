#pragma once

#include "cloud/VelNetError.h"

#include <QStringList>

// The home window's requests (the version query and the user's recordings)
// and the presenter key's list of common functions.
class VelHomeViewModel
{
public:
    static VelHomeViewModel &sharedVelHomeViewModel();

    // Asks the update service for the newest version of this application;
    // the block gets (YES, parsed reply) or (NO, error).
    void httpGetNewAppVersionCallback(VelNetCallback callback);

    // The user's recordings; on success the block gets the reply's "data".
    void httpGetRecordsWithUserId(const QString &userId, VelNetCallback callback);
    // Deletes one recording (the id is sent as its integer value).
    void httpDeleteRecordWithRecordId(const QString &recordId, VelNetCallback callback);
    // Asks for the share code of one recording; the block gets the whole reply.
    void httpGenerateRecordShareKeyWithRecordId(const QString &recordId, VelNetCallback callback);

    // Function keys the M key's double click cycles through, at most six.
    QStringList mkeyList() const { return m_mkeyList; }
    // Stores the list and writes it to the defaults at once.
    void setMkeyList(const QStringList &list);
    // Reads the stored list again (all six functions when none is stored).
    void getMyMkeyArray();

private:
    VelHomeViewModel();

    QStringList m_mkeyList;
};

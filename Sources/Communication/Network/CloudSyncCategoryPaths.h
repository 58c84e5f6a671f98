#pragma once

#include <QString>

// The category a sync item belongs to, as its owning worker sees it: the folder word
// ("Kits", "Devices" or "Data"), the local folder of downloaded metadata files and the
// remote folder that holds the item's two files.
class CloudSyncCategoryPaths
{
public:
    virtual ~CloudSyncCategoryPaths() = default;
    virtual QString getLocalCategoryName() = 0;
    virtual QString getLocalCategoryFolder() = 0;
    virtual QString getRemoteCategoryFolder() = 0;
};

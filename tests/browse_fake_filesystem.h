#pragma once
// A file system that is the machine's except for what a test puts in place:
// the mount table and labels, failures to enter a folder, and folder listings.
#include "platform/filesystem.h"
#include <QDir>
#include <cerrno>
#include <map>
#include <utility>

class FakeFileSystem : public IFileSystem {
public:
    std::vector<TMountEntry> mounts;
    std::map<QString, QString> labels;  // by mount point
    std::map<QString, int> enterErrors; // errno by folder
    std::map<QString, std::vector<TDirEntry>> listings;
    std::map<QString, int> readErrors; // errno by folder: entered, not listed
    QStringList labelReads;
    int mountReads = 0;
    bool mountsChanged = false; // says once that the table changed
    QStringList fileMounts;     // mount points that are single files
    QStringList folderChecks;

    std::vector<TMountEntry> Mounts() override
    {
        ++mountReads;
        return mounts;
    }
    bool MountsChanged() override { return std::exchange(mountsChanged, false); }
    bool IsFolder(const QString& path) override
    {
        folderChecks << path;
        return !fileMounts.contains(path);
    }
    QString VolumeLabel(const TMountEntry& e) override
    {
        labelReads << e.MountPoint;
        return labels[e.MountPoint];
    }
    int ChangeDirectory(const QString& path) override
    {
        if (auto it = enterErrors.find(path); it != enterErrors.end()) return it->second;
        return machine_->ChangeDirectory(path);
    }
    QString CurrentDirectory() override { return machine_->CurrentDirectory(); }
    bool ReadDirectory(const QString& folder, const std::function<void(TDirEntry&&)>& each) override
    {
        if (auto err = readErrors.find(folder); err != readErrors.end()) {
            errno = err->second;
            return false;
        }
        auto it = listings.find(folder);
        if (it == listings.end()) return IFileSystem::ReadDirectory(folder, each);
        for (TDirEntry e : it->second) each(std::move(e));
        return true;
    }

private:
    std::shared_ptr<IFileSystem> machine_ = FileSystem::Machine();
};

// Installs a fake for one test and puts the machine's file system and the
// current directory back afterwards.
class FakeFileSystemScope {
public:
    FakeFileSystemScope() : fs(std::make_shared<FakeFileSystem>()), cwd_(QDir::currentPath()) { FileSystem::Set(fs); }
    ~FakeFileSystemScope()
    {
        FileSystem::Set(nullptr);
        QDir::setCurrent(cwd_);
    }
    std::shared_ptr<FakeFileSystem> fs;

private:
    QString cwd_;
};

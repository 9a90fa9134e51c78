#pragma once
// CAccoutListDlg: the popup of saved sign-in IDs under the sign-in dialog's ID field: one row per
// saved ID (at most five) with a remove button. Picking a row puts its ID into the ID field and
// hides the popup; removing the last ID hides the popup and deletes the file.
//
// UI thread only.
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class CImageButton;

class CAccoutListDlg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 301;

    // `onPick` receives the picked ID (the popup has hidden itself).
    CAccoutListDlg(std::filesystem::path file, std::function<void(const std::string&)> onPick,
                   QWidget* parent = nullptr);

    void LoadAccounts();
    void SaveAccounts();
    // Appends the ID when new and fewer than five are saved, then saves.
    void AddAccount(const std::string& id);
    void RemoveAccount(int index);
    // Saves the list, then the ID at `index` ("" past the end).
    std::string GetAccount(int index);
    const std::vector<std::string>& Accounts() const { return ids_; }
    int PopupHeight() const { return height_; }

    CImageButton* AccountButton(int row) const { return accounts_[row]; }
    CImageButton* RemoveButton(int row) const { return removes_[row]; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Relayout();

    std::filesystem::path file_;
    std::function<void(const std::string&)> onPick_;
    std::vector<std::string> ids_;
    CImageButton* accounts_[5];
    CImageButton* removes_[5];
    int height_ = 0;
};

// One Quorvex document: its address, extended by the user's id and stored
// password, goes to the template, which opens it in the browser.
#pragma once

#include <string>

#include "core/KSBaseFormU.h"

namespace ks {

class TQuorvexForm : public TKSBaseForm {
public:
    explicit TQuorvexForm(TIWApplication* owner);

    TIWEdit* URL = nullptr;

    // The address + "&uid=" + user id + "&pwd=" + stored password, both
    // values percent-encoded (plain values stay as they are).
    void SetParameters(const std::string& url);
    void IWAppFormShow(TObject* sender);
    void ActionAsyncClick(TObject* sender, TStringList& eventParams) override;
};

}  // namespace ks

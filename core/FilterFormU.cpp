#include "core/FilterFormU.h"

#include "core/KSUtils.h"

namespace ks {

namespace {

constexpr int kStartingWithItem = 1;

}  // namespace

TFilterForm::TFilterForm(TIWApplication* owner) : TKSBaseForm(owner) {
    TemplateName = "filter.html";
    OnShow = [this](TObject* sender) { IWAppFormShow(sender); };

    Region = Create<TIWRegion>("Region");
    Region->BorderWidth = 1;

    // Label before field, so that the region rendered whole is a usable form too.
    IWLabel1 = Create<TIWLabel>("IWLabel1", Region);
    IWLabel1->Caption = "Search Scope";
    FilterModeCB = Create<TIWComboBox>("FilterModeCB", Region);
    FilterModeCB->Items.Add("Containing");
    FilterModeCB->Items.Add("Starting With");
    FilterModeCB->ItemIndex = kStartingWithItem;
    FilterModeCB->TabOrder = 1;

    IWLabel2 = Create<TIWLabel>("IWLabel2", Region);
    IWLabel2->Caption = "Search For";
    FilterScopeEdit = Create<TIWEdit>("FilterScopeEdit", Region);
    FilterScopeEdit->SubmitOnAsyncEvent = true;
    FilterScopeEdit->TabOrder = 2;
    // The phone's keyboard offers Go, which the template turns into Search.
    FilterScopeEdit->ExtraTagParams = "enterkeyhint=go";

    OkButton = Create<TIWButton>("OkButton", Region);
    OkButton->Caption = "Search";
    OkButton->TabOrder = 3;
    OkButton->OnClick = [this](TObject* sender) { OkButtonClick(sender); };

    ActiveControl = FilterScopeEdit;
}

void TFilterForm::IWAppFormShow(TObject* sender) {
    (void)sender;
    SetPageTitle("Filter", this);
}

void TFilterForm::OkButtonClick(TObject* sender) {
    (void)sender;
    const std::string filterMode = FilterModeCB->ItemIndex == kStartingWithItem ? "" : "C";
    // The text exactly as typed: blanks around it are the user's choice.
    if (OnFilterDone) OnFilterDone(this, FilterScopeEdit->Text, filterMode);
    Release();
}

void TFilterForm::ActionAsyncClick(TObject* sender, TStringList& eventParams) {
    try {
        TKSBaseForm::ActionAsyncClick(sender, eventParams);
        if (!FActionHAndled && Action->Text == ACTION_BACK) Release();
    } catch (...) {
        FActionHAndled = false;
        throw;
    }
    FActionHAndled = false;
}

}  // namespace ks

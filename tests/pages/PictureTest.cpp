// The jobsite pictures of a daily report: the list, the upload page with its
// save, the view page, and the registration of the stand-in.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/KSUtils.h"
#include "core/ServerController.h"
#include "core/ServerDisk.h"
#include "fieldreports/DailyReportFormU.h"
#include "fieldreports/PictureListingFormU.h"
#include "fieldreports/PictureUploadFormU.h"
#include "fieldreports/PictureViewFormU.h"
#include "platform/graphics/Graphics.h"
#include "tests/pages/SectionTestSupport.h"
#include "tests/support/DiskFloor.h"
#include "tests/support/PictureFiles.h"
#include "tests/support/PictureTurns.h"

namespace ks {
namespace {

using ks::testing::TWebTestDriver;
using namespace ks::pagetest;
namespace fs = std::filesystem;

// A picture of that size: left half red, right half blue.
TBitmap Halves(int width, int height) {
    TBitmap bitmap(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bitmap.SetPixel(x, y, x < width / 2 ? 200 : 20, 40, x < width / 2 ? 20 : 200);
    return bitmap;
}

std::string Jpeg(int width, int height) {
    const std::vector<uint8_t> bytes = EncodeJpeg(Halves(width, height));
    return std::string(bytes.begin(), bytes.end());
}

// A progressive JPEG in that many scans (0: libjpeg's standard progression
// of 10, as phones and editors write one).
std::string ProgressiveJpeg(int width, int height, int scans) {
    const std::vector<uint8_t> bytes = ks::testing::ProgressiveJpeg(Halves(width, height), scans);
    return std::string(bytes.begin(), bytes.end());
}

std::string Png(int width, int height) {
    const TBitmap bitmap = Halves(width, height);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, bitmap.Pixels().data(), 0, nullptr)) return {};
    std::string bytes(size, '\0');
    png_image_write_to_memory(&image, bytes.data(), &size, 0, bitmap.Pixels().data(), 0, nullptr);
    bytes.resize(size);
    return bytes;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
    return Sorted(names);
}

// A job and report of the test's own; the picture folder of the user who
// uploads (demo, user 1, unless said) goes with it.
struct TPictureReport {
    explicit TPictureReport(int company = 1, int user = 1, int uploader = 1) {
        job = "PIC-" + std::to_string(SqlInt("SELECT floor(random() * 1000000000)::integer"));
        SqlExec("INSERT INTO jobs (CompanyNumber, Job, Job_Desc, Active) VALUES (:c, :job, 'Picture test', false)",
                {company, job});
        pmid = NewReport(job, user, company);
        folder = PictureFolder(uploader, job, pmid);
    }
    ~TPictureReport() {
        std::error_code ignored;
        fs::remove_all(fs::path(folder).parent_path().parent_path(), ignored);
        for (const std::string& path : StoredPaths()) fs::remove(path, ignored);
    }
    std::vector<std::string> StoredPaths() const {
        std::vector<std::string> paths;
        auto rows = Sql("SELECT ks_document_store_path(StoredName) FROM daily_report_files WHERE PMID = :p "
                        "ORDER BY FileID", {pmid});
        for (rows->First(); !rows->Eof(); rows->Next()) paths.push_back(rows->Fields(0).AsString());
        return paths;
    }
    std::string job;
    int pmid = 0;
    std::string folder;
};

TPictureUploadForm* OpenUpload(TWebTestDriver& d, const TPictureReport& r) {
    OpenPage<TPictureListingForm>(d, r.job, r.pmid, kSectionWorkDate);
    d.Action("newButton");
    return d.Page<TPictureUploadForm>();
}

std::string ListedItem(const std::string& word, const std::string& thumbnailSrc, const std::string& caption) {
    return "<li><a href=\"javascript:navigateFunc('" + JsInHrefEscape(word) + "');\"><img class=\"ico\" src=\"" +
           thumbnailSrc + "\"/>" + caption + "</a></li>";
}

TEST(PictureListing, OpensFromTheReportAndListsHeaderOnlyForAReportWithoutPictures) {
    TPictureReport r;
    TWebTestDriver d;
    SignIn(d, "demo");
    OpenPage<TDailyReportForm>(d, r.pmid);
    d.Click("JobsitePicturesBtn");
    auto* list = d.Page<TPictureListingForm>();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(d.Alerts().empty());
    EXPECT_EQ(list->PageTitle->Caption, "Job Pics");
    EXPECT_EQ(list->HTMLContainer->Lines.Lines(),
              (std::vector<std::string>{"<ul>", "<div id=\"main\">All Pending Jobsite Pictures Records</div>",
                                        " <div id=\"main\">Job:+" + r.job + " Work Date:3/4/2026</div><br>",
                                        "</ul>"}));
    d.Action("backButton");
    EXPECT_NE(d.Page<TDailyReportForm>(), nullptr);
}

// Its reply lost, the same picture comes again: as the same request (the
// same number) or chosen again (a new number, the same upload id).
TEST(PictureUpload, AnUploadSentAgainStoresOneFileAndOneRow) {
    TPictureReport r;
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* upload = OpenUpload(d, r);
    ASSERT_NE(upload, nullptr);
    const std::string picture = Jpeg(20, 10);
    const std::string id = "IWFileUploader1/a.jpg/" + std::to_string(picture.size()) + "/1765000000000";
    d.UploadId = id;
    d.LoseReply = true;
    d.Upload("IWFileUploader1", {{"a.jpg", picture}});
    ASSERT_EQ(FilesIn(r.folder).size(), 1u);
    d.Resend();
    EXPECT_EQ(d.LastResponse().Header("X-KS-Stored"), "1");
    d.UploadId = id;
    d.Upload("IWFileUploader1", {{"a.jpg", picture}});
    EXPECT_EQ(d.LastResponse().Header("X-KS-Stored"), "1");
    EXPECT_EQ(upload->UploadedFiles().Lines().size(), 1u);
    EXPECT_EQ(FilesIn(r.folder).size(), 1u);

    d.Action("saveButton");
    EXPECT_TRUE(d.Alerts().empty());
    EXPECT_EQ(SqlInt("SELECT count(*) FROM daily_report_files WHERE PMID = :p", {r.pmid}), 1);
}

TEST(PictureUpload, SavesConvertsAndThumbnailsEveryUploadWithOneComment) {
    TPictureReport r;
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* upload = OpenUpload(d, r);
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(upload->PageTitle->Caption, "Upload Pictures");
    d.Upload("IWFileUploader1", {{"a.png", Png(40, 30)}});
    d.Upload("IWFileUploader1", {{"b.PNG", Png(4000, 3000)}, {"photo.JPG", Jpeg(30, 40)}});
    EXPECT_TRUE(d.Alerts().empty());
    const std::vector<std::string> names = upload->UploadedFiles().Lines();
    ASSERT_EQ(names.size(), 3u);
    const std::string a = ChangeFileExt(names[0], ""), b = ChangeFileExt(names[1], ""), photo = ChangeFileExt(names[2], "");
    // Names are drawn: digits, then the upload's own extension.
    EXPECT_EQ(names, (std::vector<std::string>{a + ".png", b + ".PNG", photo + ".JPG"}));
    for (const std::string& stem : {a, b, photo})
        EXPECT_EQ(stem.find_first_not_of("0123456789"), std::string::npos) << stem;
    EXPECT_EQ(FilesIn(r.folder), Sorted({a + ".png", b + ".PNG", photo + ".JPG"}));

    d.Set("edtComment", "Slab pour, 'east' bay\r\n\r\n");
    d.Action("saveButton");
    EXPECT_TRUE(d.Alerts().empty()) << d.Alerts()[0];
    auto* list = d.Page<TPictureListingForm>();
    ASSERT_NE(list, nullptr);
    // Only thumbnails stay; the JPEG of the ".JPG" upload was itself.
    EXPECT_EQ(FilesIn(r.folder), Sorted({a + ".thumb.jpg", b + ".thumb.jpg", photo + ".thumb.jpg"}));
    const TReducedPicture thumbnail = LoadPictureAtLeast(r.folder + b + ".thumb.jpg", 1);
    EXPECT_EQ(thumbnail.FullWidth, 100);
    EXPECT_EQ(thumbnail.FullHeight, 75);

    auto rows = Sql("SELECT OriginalDocumentName, Filedescription, UploadedBy FROM daily_report_files "
                    "WHERE PMID = :p ORDER BY FileID", {r.pmid});
    std::vector<std::string> stored;
    for (rows->First(); !rows->Eof(); rows->Next()) {
        stored.push_back(rows->Fields(0).AsString());
        EXPECT_EQ(rows->Fields(1).AsString(), "Slab pour, 'east' bay");
        EXPECT_EQ(rows->Fields(2).AsInteger(), 1);
    }
    EXPECT_EQ(stored, (std::vector<std::string>{a + ".jpg", b + ".jpg", photo + ".JPG"}));
    const std::vector<std::string> paths = r.StoredPaths();
    for (const std::string& path : paths) EXPECT_EQ(LoadPictureAtLeast(path, 1).FullWidth > 0, true) << path;

    // The list shows the thumbnails by the viewing user's address.
    const std::string folderSrc = "../files/user_images/1/" + r.job + "/" + std::to_string(r.pmid) + "/";
    const std::vector<std::string>& lines = list->HTMLContainer->Lines.Lines();
    ASSERT_EQ(lines.size(), 7u);
    // A picture is opened by its own name; its path stays on the server.
    EXPECT_EQ(lines[3], ListedItem("open:" + a + ".jpg", folderSrc + a + ".thumb.jpg", "Slab pour, &#39;east&#39; ba..."));
    EXPECT_EQ(lines[6], "</ul>");
}

TEST(PictureUpload, AFailedPictureLeavesNothingAndTheOthersAreSaved) {
    TPictureReport r;
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* upload = OpenUpload(d, r);
    ASSERT_NE(upload, nullptr);
    // Posted past the browser's extension check.
    d.Upload("IWFileUploader1", {{"page.html", "<script>alert(1)</script>"}});
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{
                              "page.html has an invalid extension. Only jpg, jpeg, png, gif files are allowed."});
    EXPECT_TRUE(FilesIn(r.folder).empty());

    d.Upload("IWFileUploader1", {{"fake.png", "no picture at all"}, {"good.jpeg", Jpeg(20, 10)},
                                 {"notes.jpg", "hello, a text file"}});
    ASSERT_EQ(upload->UploadedFiles().Count(), 3);
    const std::string fake = ChangeFileExt(upload->UploadedFiles()[0], "");
    const std::string good = ChangeFileExt(upload->UploadedFiles()[1], "");
    d.Action("saveButton");
    ASSERT_EQ(d.Alerts().size(), 1u);
    // One alert names each failed file as the user chose it, with the
    // reason, and the picture saved beside them; no server path or stored name.
    const std::string alert = d.Alerts()[0];
    EXPECT_EQ(alert.rfind("fake.png was not saved: ", 0), 0u) << alert;
    EXPECT_NE(alert.find("\r\nnotes.jpg was not saved: Cannot read JPEG picture: Not a JPEG file: starts with 0x68 0x65"
                         "\r\nThe other picture was saved: good.jpeg"),
              std::string::npos)
        << alert;
    EXPECT_EQ(alert.find(r.folder), std::string::npos) << alert;
    EXPECT_EQ(alert.find("user_images"), std::string::npos) << alert;
    EXPECT_EQ(alert.find(fake), std::string::npos) << alert;
    // The uploader's rows are marked in upload order.
    const std::string script = d.Script();
    const size_t marks[] = {script.find("ksMarkUpload('IWFileUploader1', 'fake.png', false, 'Not saved');"),
                            script.find("ksMarkUpload('IWFileUploader1', 'good.jpeg', true, 'Saved');"),
                            script.find("ksMarkUpload('IWFileUploader1', 'notes.jpg', false, 'Not saved');")};
    EXPECT_NE(marks[0], std::string::npos) << script;
    EXPECT_LT(marks[0], marks[1]);
    EXPECT_LT(marks[1], marks[2]);
    EXPECT_NE(marks[2], std::string::npos) << script;
    // The page stays after a failure; the good picture is registered.
    EXPECT_EQ(d.ActivePage(), upload);
    EXPECT_EQ(FilesIn(r.folder), std::vector<std::string>{good + ".thumb.jpg"});
    EXPECT_EQ(r.StoredPaths().size(), 1u);
    EXPECT_EQ(upload->UploadedFiles().Count(), 0);
    EXPECT_EQ(upload->IWSavedLabel->Caption, "Picture saved: good.jpeg");
    // The uploader is not sent again: its list of files stays in the browser.
    const std::vector<std::string> changed = d.ChangedControls();
    EXPECT_NE(std::find(changed.begin(), changed.end(), "IWSavedLabel"), changed.end());
    EXPECT_EQ(std::find(changed.begin(), changed.end(), "IWFileUploader1"), changed.end());
    EXPECT_EQ(std::find(changed.begin(), changed.end(), "Region"), changed.end());

    // A second save meets only what was uploaded after the first; the
    // card's Save stays on the page and shows what the page saved.
    d.Upload("IWFileUploader1", {{"later.jpg", Jpeg(10, 10)}});
    d.Click("IWButton2");
    EXPECT_TRUE(d.Alerts().empty());
    EXPECT_EQ(d.ActivePage(), upload);
    EXPECT_EQ(r.StoredPaths().size(), 2u);
    EXPECT_EQ(FilesIn(r.folder).size(), 2u);
    EXPECT_NE(d.RenderedPage().find(">Pictures saved: good.jpeg, later.jpg<"), std::string::npos);

    // Uploads never saved go with the page.
    d.Upload("IWFileUploader1", {{"never.jpg", Jpeg(10, 10)}});
    EXPECT_EQ(FilesIn(r.folder).size(), 3u);
    BackDiscarding(d);
    EXPECT_NE(d.Page<TPictureListingForm>(), nullptr);
    EXPECT_EQ(FilesIn(r.folder).size(), 2u);
}

TEST(PictureUpload, ARefusedRegistrationLeavesNothingAndThePageStays) {
    TPictureReport foreign(2, 8);  // a report of another company
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* upload = OpenUpload(d, foreign);
    ASSERT_NE(upload, nullptr);
    d.Upload("IWFileUploader1", {{"a.png", Png(8, 8)}});
    d.Action("saveButton");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"a.png was not saved: Daily report not found"});
    EXPECT_EQ(d.ActivePage(), upload);
    EXPECT_EQ(upload->IWSavedLabel->Caption, "");
    EXPECT_TRUE(FilesIn(foreign.folder).empty());
    EXPECT_TRUE(foreign.StoredPaths().empty());
}

// Phone cameras name every picture alike: rows of one name are marked in
// their order, and a name that is markup or script stays text.
TEST(PictureUpload, FilesOfOneNameKeepTheirOwnOutcome) {
    TPictureReport r;
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* upload = OpenUpload(d, r);
    ASSERT_NE(upload, nullptr);
    d.Upload("IWFileUploader1", {{"image.jpg", Jpeg(8, 8)}, {"image.jpg", "hello"}, {"it's <b>.jpg", Jpeg(8, 8)}});
    d.Action("saveButton");
    ASSERT_EQ(d.Alerts().size(), 1u);
    EXPECT_EQ(d.Alerts()[0], "image.jpg was not saved: Cannot read JPEG picture: Not a JPEG file: starts with 0x68 0x65"
                             "\r\nThe other pictures were saved: image.jpg, it's <b>.jpg");
    const std::string script = d.Script();
    const size_t saved = script.find("ksMarkUpload('IWFileUploader1', 'image.jpg', true, 'Saved');");
    const size_t failed = script.find("ksMarkUpload('IWFileUploader1', 'image.jpg', false, 'Not saved');");
    EXPECT_NE(saved, std::string::npos) << script;
    EXPECT_LT(saved, failed);
    EXPECT_NE(failed, std::string::npos) << script;
    EXPECT_NE(script.find("ksMarkUpload('IWFileUploader1', 'it\\'s \\x3Cb\\x3E.jpg', true, 'Saved');"),
              std::string::npos)
        << script;
    EXPECT_EQ(r.StoredPaths().size(), 2u);
    EXPECT_NE(d.ControlHtml("IWSavedLabel").find("Pictures saved: image.jpg, it&#39;s &lt;b&gt;.jpg"),
              std::string::npos)
        << d.ControlHtml("IWSavedLabel");
}

TEST(PictureUpload, AJobIdThatIsNoFolderNameRefusesUploadAndSave) {
    TWebTestDriver d;
    SignIn(d, "demo");
    for (const std::string job : {"", "a:b", ".hidden", "end.", "a/b", "a\\b"}) {
        auto* upload = OpenPage<TPictureUploadForm>(d, job, 42, kSectionWorkDate);
        d.Upload("IWFileUploader1", {{"a.jpg", Jpeg(8, 8)}});
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{"URL contains illegal characters."}) << job;
        EXPECT_EQ(upload->UploadedFiles().Count(), 0) << job;
        d.Action("saveButton");
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{"URL contains illegal characters."}) << job;
    }
}

TEST(PictureView, WalksThePicturesByPathAndOpensOnlyListedOnes) {
    TPictureReport r, other;
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* upload = OpenUpload(d, r);
    ASSERT_NE(upload, nullptr);
    d.Upload("IWFileUploader1", {{"1.jpg", Jpeg(600, 300)}, {"2.jpg", Jpeg(100, 400)}, {"3.jpg", Jpeg(50, 50)}});
    d.Action("saveButton");
    ASSERT_NE(d.Page<TPictureListingForm>(), nullptr);
    std::vector<std::string> paths = r.StoredPaths();
    std::sort(paths.begin(), paths.end());
    ASSERT_EQ(paths.size(), 3u);
    const auto word = [](const std::string& path) {  // "open:" and the picture's own name
        const std::string stored = fs::path(path).filename().string();
        return "open:" + stored.substr(stored.find('-') + 1);
    };

    // Paths the list does not hold do nothing: another report's, a forged one.
    OpenPage<TPictureListingForm>(d, other.job, other.pmid, kSectionWorkDate);
    d.Action("newButton");
    d.Upload("IWFileUploader1", {{"x.jpg", Jpeg(8, 8)}});
    d.Action("saveButton");
    const std::string otherPath = other.StoredPaths().at(0);
    auto* list = OpenPage<TPictureListingForm>(d, r.job, r.pmid, kSectionWorkDate);
    for (const std::string& forged :
         {word(otherPath), "open:" + otherPath, "open:" + paths[1], std::string("open:/etc/passwd"), std::string("open:")}) {
        d.Action(forged);
        EXPECT_EQ(d.ActivePage(), list) << forged;
        EXPECT_TRUE(d.Alerts().empty()) << forged;
    }

    d.Action(word(paths[1]));
    auto* view = d.Page<TPictureViewForm>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->PageTitle->Caption, "View Pictures");
    EXPECT_EQ(view->ShownFile(), paths[1]);
    EXPECT_TRUE(view->PrevBtn->Enabled);
    EXPECT_TRUE(view->NextBtn->Enabled);
    struct Step {
        const char* button;
        size_t shown;
        bool prev, next;
    };
    // Scaled into 300 by 300 by the longer side.
    const int widths[] = {300, 75, 300}, heights[] = {150, 300, 300};
    for (const Step& s : {Step{"NextBtn", 2, true, false}, Step{"PrevBtn", 1, true, true}, Step{"PrevBtn", 0, false, true}}) {
        d.Click(s.button);
        EXPECT_EQ(view->ShownFile(), paths[s.shown]) << s.button;
        EXPECT_EQ(view->PrevBtn->Enabled, s.prev) << s.shown;
        EXPECT_EQ(view->NextBtn->Enabled, s.next) << s.shown;
        const std::vector<unsigned char> jpeg = view->IWImage1->JpegBytes();
        const TBitmap shown = DecodePicture(jpeg.data(), jpeg.size(), TPictureFormat::Jpeg);
        EXPECT_EQ(shown.Width(), widths[s.shown]) << s.shown;
        EXPECT_EQ(shown.Height(), heights[s.shown]) << s.shown;
    }
    d.Action("deleteButton");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"Delete was clicked"});
    EXPECT_EQ(r.StoredPaths().size(), 3u);
    d.Action("backButton");
    EXPECT_EQ(d.ActivePage(), list);

    // One picture: neither button.
    OpenPage<TPictureListingForm>(d, other.job, other.pmid, kSectionWorkDate);
    d.Action(word(otherPath));
    view = d.Page<TPictureViewForm>();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->PrevBtn->Enabled);
    EXPECT_FALSE(view->NextBtn->Enabled);
}

// 35 bytes: a GIF whose logical screen is 10000 x 10000 and whose one
// frame is a single pixel.
std::string BombGif() {
    const unsigned char bytes[] = {'G', 'I', 'F', '8', '9', 'a', 0x10, 0x27, 0x10, 0x27, 0x80, 0, 0,
                                   0, 0, 0, 0xff, 0xff, 0xff,  // two colours
                                   0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0,  // the frame
                                   2, 2, 0x44, 0x01, 0, 0x3b};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

TEST(PictureFiles, UsersSeeThePicturesOwnNameAndNoServerPath) {
    TPictureReport r;
    TWebTestDriver d;
    SignIn(d, "demo");
    OpenUpload(d, r);
    d.Upload("IWFileUploader1", {{"a.jpg", Jpeg(8, 8)}, {"b.jpg", Jpeg(8, 8)}});
    d.Action("saveButton");
    ASSERT_NE(d.Page<TPictureListingForm>(), nullptr);
    const std::vector<std::string> paths = r.StoredPaths();
    ASSERT_EQ(paths.size(), 2u);
    const std::string content = CurrentServerController()->ContentPath;
    const std::string store = fs::path(paths[0]).parent_path().string();
    const std::string page = d.RenderedPage();
    for (const std::string& folder : {content, store, std::string("document_store")})
        EXPECT_EQ(page.find(folder), std::string::npos) << folder;

    // A picture the server cannot read: its own name and what is wrong.
    const std::string stored = fs::path(paths[0]).filename().string();
    fs::remove(paths[0]);
    d.Action("open:" + stored.substr(stored.find('-') + 1));
    ASSERT_EQ(d.Alerts().size(), 1u);
    const std::string alert = d.Alerts()[0];
    EXPECT_EQ(alert.rfind("Cannot open the picture " + stored, 0), 0u) << alert;
    EXPECT_EQ(alert.find('/'), std::string::npos) << alert;
    ASSERT_NE(d.Page<TPictureListingForm>(), nullptr);

    // A picture folder that cannot be made: a plain message, on upload and save.
    TPictureReport blocked;
    fs::create_directories(fs::path(blocked.folder).parent_path().parent_path());
    std::ofstream(fs::path(blocked.folder).parent_path().string(), std::ios::binary) << "in the way";
    OpenUpload(d, blocked);
    d.Upload("IWFileUploader1", {{"a.jpg", Jpeg(8, 8)}});
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"The folder for the pictures cannot be created on the server."});
    d.Action("saveButton");
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"The folder for the pictures cannot be created on the server."});
}

// A picture that declares more pixels than a camera makes is refused at
// once by the browser's name of the file; the others of the save are
// stored.
TEST(PictureUpload, APictureBombIsRefusedAtOnceAndTheOthersAreSaved) {
    TPictureReport r;
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* upload = OpenUpload(d, r);
    ASSERT_NE(upload, nullptr);
    d.Upload("IWFileUploader1", {{"bomb.gif", BombGif()}, {"good.jpg", Jpeg(20, 10)}});
    ASSERT_EQ(upload->UploadedFiles().Count(), 2);
    const auto started = std::chrono::steady_clock::now();
    d.Action("saveButton");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"bomb.gif was not saved: The GIF picture is too large "
                                                   "(10000 x 10000 pixels); pictures of up to 50 megapixels are "
                                                   "accepted.\r\nThe other picture was saved: good.jpg"});
    EXPECT_EQ(d.ActivePage(), upload);
    EXPECT_EQ(r.StoredPaths().size(), 1u);
    EXPECT_EQ(FilesIn(r.folder).size(), 1u);  // the good picture's thumbnail
}

// While other pictures take every turn, a save waits; past the wait it says
// the server is busy and keeps the pictures for another save.
// Back asks before it drops a typed comment or pictures uploaded and not
// saved; once the page's Save stored them, Back leaves at once. Discarded,
// the uploads go with the page.
TEST(PictureUpload, BackAsksBeforeItDropsACommentOrUnsavedPictures) {
    const auto comment = [](TWebTestDriver& d) { d.Set("edtComment", "East bay forms"); };
    const auto picture = [](TWebTestDriver& d) { d.Upload("IWFileUploader1", {{"a.jpg", Jpeg(8, 8)}}); };
    const auto save = [](TWebTestDriver& d) { d.Click("IWButton2"); };
    struct Case {
        const char* name;
        std::vector<std::function<void(TWebTestDriver&)>> steps;
        bool asks;
    };
    const Case cases[] = {
        {"untouched", {}, false},
        {"a comment", {comment}, true},
        {"a picture", {picture}, true},
        {"a comment and a picture, saved", {comment, picture, save}, false},
        {"saved, then another picture", {comment, picture, save, picture}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPictureReport r;
        TWebTestDriver d;
        SignIn(d, "demo");
        auto* upload = OpenUpload(d, r);
        ASSERT_NE(upload, nullptr);
        for (const auto& step : c.steps) step(d);
        EXPECT_TRUE(d.Alerts().empty());
        d.Action("backButton");
        EXPECT_EQ(d.Script().find("confirmDiscardFunc('Discard your changes?', 'Stay', 'Discard', 'backButton');") !=
                      std::string::npos,
                  c.asks);
        if (c.asks) {
            ASSERT_EQ(d.ActivePage(), upload);
            BackDiscarding(d);
        }
        EXPECT_NE(d.Page<TPictureListingForm>(), nullptr);
        for (const std::string& name : FilesIn(r.folder))
            EXPECT_NE(name.find(".thumb.jpg"), std::string::npos) << name;
    }
}

TEST(PictureUpload, ABusyServerKeepsThePicturesForAnotherSave) {
    TPictureReport r;
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* upload = OpenUpload(d, r);
    ASSERT_NE(upload, nullptr);
    d.Upload("IWFileUploader1", {{"a.png", Png(40, 30)}, {"b.jpg", Jpeg(20, 10)}});
    const std::vector<std::string> names = upload->UploadedFiles().Lines();

    TPictureWork::SetWait(std::chrono::milliseconds(200));
    {
        const ks::testing::THeldPictureTurns others;
        d.Action("saveButton");
    }
    TPictureWork::SetWait(kPictureWait);
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{kPicturesBusy});
    EXPECT_EQ(d.ActivePage(), upload);
    EXPECT_EQ(upload->UploadedFiles().Lines(), names);
    EXPECT_EQ(FilesIn(r.folder), Sorted(names));
    EXPECT_TRUE(r.StoredPaths().empty());

    // Once the server has turns again, the same save stores both.
    d.Action("saveButton");
    EXPECT_TRUE(d.Alerts().empty());
    EXPECT_EQ(r.StoredPaths().size(), 2u);
}

// Below the floor of free disk space, an upload is refused and a save
// writes nothing of its pictures (no JPEG, no thumbnail, no row, no copy in
// the document store); the uploads stay for a save once there is room.
TEST(PictureUpload, ADiskBelowItsFloorRefusesUploadsAndSavesAndWritesNothing) {
    TPictureReport r;
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* upload = OpenUpload(d, r);
    ASSERT_NE(upload, nullptr);
    d.Upload("IWFileUploader1", {{"a.png", Png(40, 30)}, {"b.jpg", Jpeg(20, 10)}});
    ASSERT_TRUE(d.Alerts().empty());
    const std::vector<std::string> names = upload->UploadedFiles().Lines();
    ASSERT_EQ(names.size(), 2u);
    const std::string store = CurrentServerController()->ContentPath + "document_store";
    const std::vector<std::string> stored = FilesIn(store);
    {
        const ks::testing::TDiskFloor full;
        d.Upload("IWFileUploader1", {{"c.jpg", Jpeg(20, 10)}});
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{kNoRoomForPictures});
        EXPECT_EQ(d.LastResponse().Header("X-KS-Stored"), "0");
        EXPECT_EQ(upload->UploadedFiles().Lines(), names);
        EXPECT_EQ(FilesIn(r.folder), Sorted(names));

        d.Action("saveButton");
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{kNoRoomForPictures});
        EXPECT_EQ(d.ActivePage(), upload);
        EXPECT_EQ(upload->UploadedFiles().Lines(), names);
        EXPECT_EQ(FilesIn(r.folder), Sorted(names));
        EXPECT_TRUE(r.StoredPaths().empty());
        EXPECT_EQ(FilesIn(store), stored);
    }
    d.Action("saveButton");
    EXPECT_TRUE(d.Alerts().empty());
    EXPECT_EQ(r.StoredPaths().size(), 2u);
}

// A photo whose bytes leave nothing to squeeze: noise at full quality.
std::string NoisyJpeg(int width, int height) {
    TBitmap bitmap(width, height);
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<uint8_t>(seed >> 24);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bitmap.SetPixel(x, y, next(), next(), next());
    const std::vector<uint8_t> bytes = EncodeJpeg(bitmap, 100);
    return std::string(bytes.begin(), bytes.end());
}

// The floor in MB that leaves room for about bytes above it now.
int64_t FloorLeavingRoomFor(int64_t bytes) {
    const int64_t free = LeastFreeDiskBytes(CurrentServerController()->ContentPath);
    return (free - bytes) / (1024 * 1024);
}

// The floor counts what is about to be written: a picture that would take
// the disk below it is refused, on upload and on save, before anything of
// it is written, and the upload stays for a save once there is room.
TEST(PictureUpload, TheFloorCountsWhatAPictureIsAboutToWrite) {
    const std::string photo = NoisyJpeg(1300, 1300);
    const int64_t size = static_cast<int64_t>(photo.size());
    ASSERT_GT(size, 2 * 1024 * 1024);
    TPictureReport r;
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* upload = OpenUpload(d, r);
    ASSERT_NE(upload, nullptr);
    {
        // Room for half the photo: the floor alone is not yet reached.
        const ks::testing::TDiskFloor floor(FloorLeavingRoomFor(size / 2));
        d.Upload("IWFileUploader1", {{"photo.jpg", photo}});
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{kNoRoomForPictures});
        EXPECT_EQ(upload->UploadedFiles().Count(), 0);
    }
    d.Upload("IWFileUploader1", {{"photo.jpg", photo}});
    ASSERT_TRUE(d.Alerts().empty());
    const std::vector<std::string> names = upload->UploadedFiles().Lines();
    ASSERT_EQ(names.size(), 1u);
    {
        // Room for the photo, not for the database's copy beside it.
        const ks::testing::TDiskFloor floor(FloorLeavingRoomFor(size / 2));
        d.Action("saveButton");
        EXPECT_EQ(d.Alerts(), std::vector<std::string>{kNoRoomForPictures});
        EXPECT_EQ(d.ActivePage(), upload);
        EXPECT_EQ(upload->UploadedFiles().Lines(), names);
        EXPECT_EQ(FilesIn(r.folder), names);
        EXPECT_TRUE(r.StoredPaths().empty());
    }
    d.Action("saveButton");
    EXPECT_TRUE(d.Alerts().empty());
    EXPECT_EQ(r.StoredPaths().size(), 1u);
}

// When the database cannot store its copy of a sound picture (its disk
// full, say), the user's upload stays on the page for another save, and
// the alert names the picture as the user chose it and nothing of the
// server's files.
TEST(PictureUpload, APictureTheDatabaseCannotStoreStaysForAnotherSave) {
    TPictureReport r;
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* upload = OpenUpload(d, r);
    ASSERT_NE(upload, nullptr);
    d.Upload("IWFileUploader1", {{"a.png", Png(40, 30)}, {"b.jpg", Jpeg(20, 10)}});
    const std::vector<std::string> names = upload->UploadedFiles().Lines();
    ASSERT_EQ(names.size(), 2u);

    // The database's copy of the first picture cannot be written: its names
    // in the document store, for the ids the next rows may take, are taken.
    const std::string store = CurrentServerController()->ContentPath + "document_store/";
    const std::string jpeg = ChangeFileExt(names[0], ".jpg");
    const int lastId = SqlInt("SELECT COALESCE(max(FileID), 0) FROM daily_report_files");
    std::vector<std::string> taken;
    for (int id = lastId + 1; id <= lastId + 500; ++id) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%08d-", id);
        taken.push_back(store + prefix + jpeg);
        std::ofstream(taken.back()).put('x');
    }
    d.Action("saveButton");
    for (const std::string& path : taken) fs::remove(path);

    ASSERT_EQ(d.Alerts().size(), 1u);
    const std::string alert = d.Alerts()[0];
    EXPECT_EQ(alert.rfind("a.png was not saved: the server could not store it.", 0), 0u) << alert;
    EXPECT_EQ(alert.find("document_store"), std::string::npos) << alert;
    EXPECT_EQ(alert.find('/'), std::string::npos) << alert;
    EXPECT_EQ(d.ActivePage(), upload);
    EXPECT_EQ(upload->UploadedFiles().Lines(), names);
    // The uploads as they were: no converted JPEG or thumbnail beside them.
    EXPECT_EQ(FilesIn(r.folder), Sorted(names));
    EXPECT_TRUE(r.StoredPaths().empty());

    d.Action("saveButton");
    EXPECT_TRUE(d.Alerts().empty());
    EXPECT_EQ(r.StoredPaths().size(), 2u);
}

// A JPEG of more scans than cameras and editors write is refused at once,
// as other refused pictures are; a phone's progressive photo is saved.
TEST(PictureUpload, AJpegOfTooManyScansIsRefusedAtOnceAndAProgressivePhotoIsSaved) {
    TPictureReport r;
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* upload = OpenUpload(d, r);
    ASSERT_NE(upload, nullptr);
    d.Upload("IWFileUploader1", {{"scans.jpg", ProgressiveJpeg(1200, 900, 569)},
                                 {"phone.jpg", ProgressiveJpeg(1200, 900, 0)}});
    ASSERT_EQ(upload->UploadedFiles().Count(), 2);
    const auto started = std::chrono::steady_clock::now();
    d.Action("saveButton");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{"scans.jpg was not saved: The JPEG picture has too many scans "
                                                   "(569); pictures of up to 64 scans, as cameras and editors write "
                                                   "them, are accepted.\r\nThe other picture was saved: phone.jpg"});
    EXPECT_NE(d.Script().find("ksMarkUpload('IWFileUploader1', 'scans.jpg', false, 'Not saved');"), std::string::npos);
    EXPECT_EQ(r.StoredPaths().size(), 1u);
    ASSERT_EQ(FilesIn(r.folder).size(), 1u);  // the photo's thumbnail
    const TReducedPicture thumbnail = LoadPictureAtLeast(r.folder + FilesIn(r.folder)[0], 1);
    EXPECT_EQ(thumbnail.FullWidth, 100);
    EXPECT_EQ(thumbnail.FullHeight, 75);
}

// A picture refused from its header asks for no turn: while other pictures
// take every turn, it is refused at once with what is wrong with it, and
// only the readable picture meets the busy server.
TEST(PictureUpload, APictureRefusedFromItsHeaderWaitsForNoTurn) {
    TPictureReport r;
    TWebTestDriver d;
    SignIn(d, "demo");
    auto* upload = OpenUpload(d, r);
    ASSERT_NE(upload, nullptr);
    const std::vector<uint8_t> large = ks::testing::JpegDeclaring(10000, 6000);
    d.Upload("IWFileUploader1", {{"bomb.gif", BombGif()},
                                 {"large.jpg", std::string(large.begin(), large.end())},
                                 {"scans.jpg", ProgressiveJpeg(40, 30, 65)},
                                 {"good.jpg", Jpeg(20, 10)}});
    ASSERT_EQ(upload->UploadedFiles().Count(), 4);
    const std::string good = upload->UploadedFiles()[3];

    TPictureWork::SetWait(std::chrono::milliseconds(300));
    std::chrono::steady_clock::duration took{};
    {
        const ks::testing::THeldPictureTurns others;
        const auto started = std::chrono::steady_clock::now();
        d.Action("saveButton");
        took = std::chrono::steady_clock::now() - started;
    }
    TPictureWork::SetWait(kPictureWait);
    // The one wait is the good picture's.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_EQ(d.Alerts(), std::vector<std::string>{
                              "bomb.gif was not saved: The GIF picture is too large (10000 x 10000 pixels); pictures "
                              "of up to 50 megapixels are accepted.\r\n"
                              "large.jpg was not saved: The JPEG picture is too large (10000 x 6000 pixels); pictures "
                              "of up to 50 megapixels are accepted.\r\n"
                              "scans.jpg was not saved: The JPEG picture has too many scans (65); pictures of up to 64 "
                              "scans, as cameras and editors write them, are accepted.\r\n" +
                              std::string(kPicturesBusy)});
    EXPECT_EQ(upload->UploadedFiles().Lines(), std::vector<std::string>{good});
    EXPECT_EQ(FilesIn(r.folder), std::vector<std::string>{good});
    d.Action("saveButton");
    EXPECT_TRUE(d.Alerts().empty());
    EXPECT_EQ(r.StoredPaths().size(), 1u);
}

// One user holds one turn of picture work across all its sessions: while
// one of its sessions holds a turn, its other session is told the server is
// busy, though a turn is idle, and another user's save takes that turn.
TEST(PictureUpload, AUserHoldsOneTurnWhileAnotherUserGetsOne) {
    TPictureReport r, other(1, 4, 4);  // demo's, and one of nocrew (user 4)
    TWebTestDriver first, second, colleague;
    SignIn(first, "demo");
    SignIn(second, "demo");
    SignIn(colleague, "nocrew");
    const std::string demo = PictureOwner(*first.Session());
    EXPECT_EQ(PictureOwner(*second.Session()), demo);
    EXPECT_NE(PictureOwner(*colleague.Session()), demo);

    OpenUpload(second, r);
    second.Upload("IWFileUploader1", {{"a.jpg", Jpeg(20, 10)}});
    OpenUpload(colleague, other);
    colleague.Upload("IWFileUploader1", {{"b.jpg", Jpeg(20, 10)}});

    {
        // The first session's save, holding its turn until the end of the
        // block. The second session's wait ends without it, however long
        // the wait: only its length is shortened.
        ks::testing::TPictureTurnHolder saving(demo);
        ASSERT_TRUE(saving.WaitHeld());
        TPictureWork::SetWait(std::chrono::milliseconds(300));
        second.Action("saveButton");
        TPictureWork::SetWait(kPictureWait);
        EXPECT_EQ(second.Alerts(), std::vector<std::string>{kPicturesBusy});
        EXPECT_TRUE(r.StoredPaths().empty());
        // With the full wait, the colleague's save is done while demo's turn
        // is still held: it took the idle turn, not demo's.
        colleague.Action("saveButton");
        EXPECT_TRUE(colleague.Alerts().empty());
        EXPECT_EQ(other.StoredPaths().size(), 1u);
        EXPECT_TRUE(saving.Held());
    }
    second.Action("saveButton");
    EXPECT_TRUE(second.Alerts().empty());
    EXPECT_EQ(r.StoredPaths().size(), 1u);
}

TEST(PictureFiles, AThumbnailReachesOnlyItsUser) {
    TPictureReport r;
    TWebTestDriver d;
    SignIn(d, "demo");
    OpenUpload(d, r);
    d.Upload("IWFileUploader1", {{"a.jpg", Jpeg(8, 8)}});
    d.Action("saveButton");
    const std::vector<std::string> files = FilesIn(r.folder);
    ASSERT_EQ(files.size(), 1u);
    const std::string address = "/files/user_images/1/" + r.job + "/" + std::to_string(r.pmid) + "/" + files[0];
    EXPECT_EQ(d.Get(address).Status, 200);

    // A colleague of the same company, and a user of another one.
    for (const auto& [login, company] : {std::pair<std::string, std::string>{"nocrew", "Demo Construction"},
                                         std::pair<std::string, std::string>{"demo", "Sample Builders"}}) {
        TWebTestDriver other;
        SignIn(other, login, "demo", company);
        EXPECT_EQ(other.Get(address).Status, 403) << login;
    }
    // The stored pictures are no content file at all.
    EXPECT_EQ(d.Get("/document_store/" + fs::path(r.StoredPaths().at(0)).filename().string()).Status, 404);
}

TEST(PictureProcedures, RegisterOnlyJpegsOfTheUsersOwnFolderForReachableReports) {
    TPictureReport r;
    ASSERT_TRUE(ForceDirectories(r.folder));
    const std::string jpeg = r.folder + "100.jpg";
    std::ofstream(jpeg, std::ios::binary) << Jpeg(8, 8);
    std::ofstream(r.folder + "101.png", std::ios::binary) << Png(8, 8);
    std::ofstream(r.folder + "102.jpg", std::ios::binary) << Png(8, 8);
    const std::string otherUser = PictureFolder(2, r.job, r.pmid);
    ASSERT_TRUE(ForceDirectories(otherUser));
    std::ofstream(otherUser + "100.jpg", std::ios::binary) << Jpeg(8, 8);
    const TPictureReport foreign(2, 8);

    struct Case {
        int user, pmid, type;
        std::string path, message;
    };
    const Case cases[] = {
        {1, foreign.pmid, 1, jpeg, "Daily report not found"},
        {1, r.pmid, 2, jpeg, "Unknown file type"},
        {1, r.pmid, 1, r.folder + "101.png", "101.png is not a JPEG picture"},
        {1, r.pmid, 1, r.folder + "102.jpg", "102.jpg is not a JPEG picture"},
        {1, r.pmid, 1, otherUser + "100.jpg", "The picture 100.jpg cannot be read"},
        {1, r.pmid, 1, r.folder + "../" + std::to_string(r.pmid) + "/100.jpg", "The picture 100.jpg cannot be read"},
        {1, r.pmid, 1, r.folder + "missing.jpg", "The picture missing.jpg cannot be read"},
    };
    for (const Case& c : cases) {
        auto result = Sql("SELECT * FROM ksm_DailyReportKDMSFile_UploadSingle(:u, :p, :t, :f, 'x')",
                          {c.user, c.pmid, c.type, c.path});
        EXPECT_EQ(result->FieldByName("UploadCount").AsInteger(), 0) << c.path;
        EXPECT_EQ(result->FieldByName("ResultMessage").AsString(), c.message) << c.path;
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM daily_report_files WHERE PMID IN (:a, :b)", {r.pmid, foreign.pmid}), 0);
    fs::remove_all(fs::path(otherUser).parent_path().parent_path());

    // Another company's user lists nothing of the report.
    SqlExec("SELECT * FROM ksm_DailyReportKDMSFile_UploadSingle(1, :p, 1, :f, 'x')", {r.pmid, jpeg});
    EXPECT_EQ(Sql("SELECT * FROM ksm_DailyReportKDMSFile_List(1, :p, 1)", {std::to_string(r.pmid)})->RecordCount(), 1);
    EXPECT_TRUE(Sql("SELECT * FROM ksm_DailyReportKDMSFile_List(8, :p, 1)", {std::to_string(r.pmid)})->IsEmpty());
}

}  // namespace
}  // namespace ks

// Measures a pass-through of a job by the pipeline's provider and consumer: wall time and
// peak resident memory. With --make-job it writes a job of many image pages to measure on.
//
//   qv_pipeline_passthrough --make-job JOB.xps PAGES IMAGE_BYTES
//   qv_pipeline_passthrough IN.xps OUT.xps
#include <sys/resource.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "qv/comptr.h"
#include "qv/pipelinehost.h"

namespace {

// Each page gets an image part of its own, so the job grows by about imageBytes a page, yet these
// parts are all fed from one buffer in memory. The result serves as the exit code.
int MakeJob(const char* path, int pages, std::size_t imageBytes)
{
    const std::string xps = "http://schemas.microsoft.com/xps/2005/06";
    const std::string rels = "http://schemas.openxmlformats.org/package/2006/relationships";
    int code = 0;
    zip_t* archive = zip_open(path, ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        std::fprintf(stderr, "cannot create %s\n", path);
        return 1;
    }
    std::vector<std::string> texts;  // kept alive until zip_close
    // libzip is given pointers into these strings, and moving a short string moves its characters,
    // so the vector must not reallocate. Four fixed parts and two per page are added: 3 pages put
    // 10 strings into 14 reserved slots.
    texts.reserve(static_cast<std::size_t>(pages) * 2 + 8);
    auto add = [&](const std::string& name, std::string bytes, bool store) {
        texts.push_back(std::move(bytes));
        zip_source_t* source = zip_source_buffer(archive, texts.back().data(), texts.back().size(), 0);
        zip_int64_t index = zip_file_add(archive, name.c_str(), source, 0);
        if (store) {
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
    };
    // Photos do not compress: random bytes stand in for them.
    std::string image(imageBytes, '\0');
    // The fixed seed gives the same bytes in each run. The parts named .jpg thus hold no JPEG, and
    // the job suits a pass that copies images without decoding them.
    std::mt19937 random(7);
    for (char& c : image) {
        c = static_cast<char>(random());
    }
    add("[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
        "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
        "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
        "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/></Types>",
        false);
    add("_rels/.rels",
        "<Relationships xmlns=\"" + rels + "\"><Relationship Id=\"R1\" Type=\"" + xps +
            "/fixedrepresentation\" Target=\"/FixedDocumentSequence.fdseq\"/></Relationships>",
        false);
    add("FixedDocumentSequence.fdseq",
        "<FixedDocumentSequence xmlns=\"" + xps +
            "\"><DocumentReference Source=\"/Documents/1/FixedDocument.fdoc\"/>"
            "</FixedDocumentSequence>",
        false);
    // Collects one entry per page, so this part is added after the pages. Its sources are relative
    // to the document's folder: Pages/3.fpage means /Documents/1/Pages/3.fpage.
    std::string document = "<FixedDocument xmlns=\"" + xps + "\">";
    for (int page = 1; page <= pages; ++page) {
        std::string number = std::to_string(page);
        document += "<PageContent Source=\"Pages/" + number + ".fpage\"/>";
        add("Documents/1/Pages/" + number + ".fpage",
            "<FixedPage xmlns=\"" + xps +
                "\" Width=\"816\" Height=\"1056\"><Path Data=\"M 0,0 L 816,0 816,1056 0,1056 z\">"
                "<Path.Fill><ImageBrush ImageSource=\"/Resources/" +
                number +
                ".jpg\" Viewbox=\"0,0,100,100\" "
                "ViewboxUnits=\"Absolute\" Viewport=\"0,0,816,1056\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>"
                "</FixedPage>",
            false);
        // By the package convention a part's relationships sit in a _rels folder beside it, under
        // the part's own name plus .rels; this one declares the image that the page's brush refers
        // to.
        add("Documents/1/Pages/_rels/" + number + ".fpage.rels",
            "<Relationships xmlns=\"" + rels + "\"><Relationship Id=\"I\" Type=\"" + xps +
                "/required-resource\" Target=\"/Resources/" + number + ".jpg\"/></Relationships>",
            false);
        zip_source_t* source = zip_source_buffer(archive, image.data(), image.size(), 0);
        zip_int64_t index = zip_file_add(archive, ("Resources/" + number + ".jpg").c_str(), source, 0);
        // Stored, because deflating random bytes would cost time and save no space.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    add("Documents/1/FixedDocument.fdoc", document + "</FixedDocument>", false);
    // The sources are read and the file is written here, so image and texts must still be alive.
    // On failure the archive stays open, which lets zip_strerror read its error and leaves
    // zip_discard to free it.
    if (zip_close(archive) != 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", path, zip_strerror(archive));
        zip_discard(archive);
        return 1;
    }
    return 0;
}

int PassThrough(const char* input, const char* output)
{
    using namespace qv::pipeline;
    auto started = std::chrono::steady_clock::now();
    ComPtr<IXpsDocumentProvider> provider;
    qv::Status status = OpenXpsProvider(input, nullptr, provider.put());
    ComPtr<IXpsDocumentConsumer> consumer;
    if (status.ok()) {
        status = CreateXpsConsumer(output, provider.Get(), nullptr, consumer.put());
    }
    HRESULT hr = status.hr;
    while (status.ok() && SUCCEEDED(hr)) {
        ComPtr<IUnknown> part;
        hr = provider->GetXpsPart(part.put());
        // Success with an empty part ends the job and leaves hr successful; a failed read leaves
        // its code in hr, which is tested after the loop.
        if (FAILED(hr) || !part) {
            break;
        }
        // The first interface that answers decides the call. A part that answers to none of the
        // four goes through SendXpsUnknown, so it is still handed on.
        if (auto document = part.query<IXpsDocument>()) {
            hr = consumer->SendXpsDocument(document.Get());
        } else if (auto sequence = part.query<IFixedDocumentSequence>()) {
            hr = consumer->SendFixedDocumentSequence(sequence.Get());
        } else if (auto fixed = part.query<IFixedDocument>()) {
            hr = consumer->SendFixedDocument(fixed.Get());
        } else if (auto page = part.query<IFixedPage>()) {
            hr = consumer->SendFixedPage(page.Get());
        } else {
            hr = consumer->SendXpsUnknown(part.Get());
        }
    }
    // Taken before the consumer is closed: the gap between this and the total is the time spent in
    // CloseSender and in finishing the output.
    double sending = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (status.ok()) {
        consumer->CloseSender();
        // The provider or the consumer may have set hr, so the error texts of both are joined.
        // After such a failure FinishXpsConsumer is not called.
        status = FAILED(hr) ? qv::Status{hr, LastErrorText(provider.Get()) + LastErrorText(consumer.Get())}
                            : FinishXpsConsumer(consumer.Get(), OutputDisposition::Keep);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!status.ok()) {
        std::fprintf(stderr, "pass-through failed: %s\n", status.message.c_str());
        return 1;
    }
    rusage usage{};
    // The peak covers the process from its start. Making the job in a run of its own therefore
    // keeps the generator's buffers out of this figure. Linux gives ru_maxrss in kilobytes.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds %.3f peak_rss_kb %ld sending_seconds %.3f\n", seconds, usage.ru_maxrss, sending);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--make-job") {
        return MakeJob(argv[2], std::stoi(argv[3]), std::stoul(argv[4]));
    }
    if (argc == 3) {
        return PassThrough(argv[1], argv[2]);
    }
    std::fprintf(stderr, "usage: %s --make-job JOB.xps PAGES IMAGE_BYTES | %s IN.xps OUT.xps\n", argv[0], argv[0]);
    return 2;
}

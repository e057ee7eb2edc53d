// Signing and verification speed against poppler's pdfsig, run by hand:
//   build/bench/bench_sign_bench [size-MB]
// Signs a large PDF once and verifies a PDF with 10 incremental signatures,
// with kavro-invoke and with pdfsig on the same files; prints wall time and
// the peak resident memory of each child process. Then the like-for-like
// rows of verifying one signature (bench_harness.h): on a picture page and
// on two documents like those users sign, text and scans of 0.5 and 4 MB.
// Both verifiers trust the system's roots and the bench's own CA beside them: ours through a bundle of
// /etc/ssl/certs/ca-certificates.crt and the CA, pdfsig through an NSS
// database holding the CA with p11-kit's module of the system's trust.
#define POINTERHOLDER_TRANSITION 4
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_harness.h"
#include "bench/groff_document.h"
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace {

struct Measured {
  double seconds = 0;
  long peak_mb = 0;
  int exit_code = -1;
};

Measured run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  Measured m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_mb = ru.ru_maxrss / 1024;
  m.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

// The system's trust, as OpenSSL reads it (DECISIONS 3) and as NSS reads it
// through p11-kit.
const std::string kSystemRoots = "/etc/ssl/certs/ca-certificates.crt";
const std::string kSystemTrustModule = "/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so";

int sh(const std::string& cmd) { return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()); }

// Appends a page showing a grey picture of `side` x `side` pixels of
// noise from `rng` (which keeps its size compressed).
void add_noise_page(QPDF& pdf, std::mt19937_64& rng, int side) {
  std::string data(static_cast<size_t>(side) * static_cast<size_t>(side), '\0');
  for (size_t k = 0; k + 8 <= data.size(); k += 8) {
    uint64_t v = rng();
    memcpy(&data[k], &v, 8);
  }
  auto image = QPDFObjectHandle::newStream(&pdf, data);
  image.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /Width " + std::to_string(side) +
                                            " /Height " + std::to_string(side) +
                                            " /ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
  auto content = QPDFObjectHandle::newStream(&pdf, "q 500 0 0 500 50 150 cm /Im0 Do Q");
  auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>"));
  auto res = QPDFObjectHandle::parse("<< /XObject << >> >>");
  res.getKey("/XObject").replaceKey("/Im0", image);
  page.replaceKey("/Resources", res);
  page.replaceKey("/Contents", content);
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
}

void make_big_pdf(const std::string& path, int megabytes) {
  QPDF pdf;
  pdf.emptyPDF();
  std::mt19937_64 rng(42);
  for (int i = 0; i < megabytes; ++i) add_noise_page(pdf, rng, 1024);
  QPDFWriter w(pdf, path.c_str());
  w.setStreamDataMode(qpdf_s_uncompress);
  w.write();
}

// A document like the signed files users verify: typeset text pages
// (groff, its fonts embedded) followed by scan-like picture pages, whose
// noise keeps its size compressed, until the file is about `kilobytes`.
void make_corpus_pdf(const std::string& path, int text_pages, int kilobytes) {
  const std::string text = path + ".text.pdf";
  bench::write_groff_pdf(text, text_pages);
  QPDF pdf;
  pdf.processFile(text.c_str());
  const long left = static_cast<long>(kilobytes) * 1024 - static_cast<long>(std::filesystem::file_size(text));
  const int scans = left > 0 ? static_cast<int>((left + (900 << 10) - 1) / (900 << 10)) : 0;
  std::mt19937_64 rng(7);
  for (int i = 0; i < scans; ++i) add_noise_page(pdf, rng, static_cast<int>(std::sqrt(static_cast<double>(left / scans))));
  QPDFWriter w(pdf, path.c_str());
  w.write();
  std::filesystem::remove(text);
  std::filesystem::remove(text + ".ms");
}

void row(const char* what, const Measured& m, uintmax_t file_size) {
  printf("%-44s %8.2f s %8ld MB  (%.2fx file)%s\n", what, m.seconds, m.peak_mb,
         static_cast<double>(m.peak_mb) * 1048576.0 / static_cast<double>(file_size), m.exit_code ? "  FAILED" : "");
}

}  // namespace

int main(int argc, char** argv) {
  int mb = argc > 1 ? std::atoi(argv[1]) : 200;
  std::string dir = std::filesystem::temp_directory_path().string() + "/kavro-sign-bench-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  // build/bench/bench_sign_bench -> build/kavro-invoke
  std::string invoke = (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "kavro-invoke").string();
  std::string pw = "bench-pass";
  if (sh("cd " + dir + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/CN=Bench CA' "
         "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
         " && openssl req -newkey rsa:2048 -nodes -keyout s.key -out s.csr -subj '/CN=Bench Signer'"
         " && printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature,nonRepudiation\\n' > ext.cnf"
         " && openssl x509 -req -in s.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 10 -extfile ext.cnf -out s.pem"
         " && openssl pkcs12 -export -inkey s.key -in s.pem -passout pass:" + pw + " -out s.p12"
         " && mkdir nss && certutil -N -d sql:nss --empty-password && certutil -A -n ca -t CT,C,C -i ca.pem -d sql:nss"
         " && pk12util -i s.p12 -d sql:nss -W " + pw + " -K ''"
         " && modutil -dbdir sql:nss -force -add 'system roots' -libfile " + kSystemTrustModule +
         " && cat " + kSystemRoots + " ca.pem > roots.pem") != 0) {
    fprintf(stderr, "could not make the test identity (openssl, certutil, pk12util, modutil, p11-kit needed)\n");
    return 1;
  }
  std::string big = dir + "/big.pdf";
  make_big_pdf(big, mb);
  uintmax_t size = std::filesystem::file_size(big);
  printf("input: %.1f MB, %d pages\n\n", static_cast<double>(size) / 1048576.0, mb);

  auto sign_args = [&](const std::string& in, const std::string& out) {
    nlohmann::json a = {{"path", in}, {"outputPath", out}, {"certificatePath", dir + "/s.p12"}, {"certificatePassword", pw},
                        {"sigPage", 0}, {"sigX", 0.55}, {"sigY", 0.85}, {"sigWidth", 0.4}, {"sigHeight", 0.12}};
    return std::vector<std::string>{invoke, "sign_pdf_x509", a.dump()};
  };
  std::string nss = "sql:" + dir + "/nss";
  row("kavro sign_pdf_x509 (1 signature)", run(sign_args(big, dir + "/k1.pdf")), size);
  row("pdfsig -add-signature (1 signature)",
      run({"pdfsig", "-nssdir", nss, "-add-signature", "-nick", "Bench Signer", "-kpw", "", big, dir + "/p1.pdf"}), size);

  // Ten incremental signatures, then both verifiers on the same file.
  std::string cur = big;
  for (int i = 1; i <= 10; ++i) {
    std::string next = dir + "/k10-" + std::to_string(i) + ".pdf";
    if (run(sign_args(cur, next)).exit_code != 0) {
      fprintf(stderr, "signing %d failed\n", i);
      return 1;
    }
    if (cur != big) std::filesystem::remove(cur);
    cur = next;
  }
  uintmax_t size10 = std::filesystem::file_size(cur);
  std::vector<std::string> env{"SSL_CERT_FILE=" + dir + "/roots.pem", "SSL_CERT_DIR="};
  row("kavro verify_pdf_signature (10 signatures)", run({invoke, "verify_pdf_signature", nlohmann::json{{"path", cur}}.dump()}, env),
      size10);
  row("pdfsig (10 signatures)", run({"pdfsig", "-nssdir", nss, cur}), size10);

  // Verifying one signature, like for like: medians of alternated
  // whole-process runs, both verdicts checked; on one picture page and on
  // two documents like those users sign (text and scans, 0.5 and 4 MB).
  struct Verified {
    std::string name;
    std::string path;
  };
  std::vector<Verified> verified;
  auto signed_copy = [&](const std::string& name, const std::string& in) {
    const std::string out = in.substr(0, in.size() - 4) + "-signed.pdf";
    if (run(sign_args(in, out)).exit_code != 0) {
      fprintf(stderr, "signing %s failed\n", in.c_str());
      std::exit(1);
    }
    verified.push_back({name, out});
  };
  make_big_pdf(dir + "/small.pdf", 1);
  signed_copy("verify 1 signature, 1 picture page", dir + "/small.pdf");
  make_corpus_pdf(dir + "/corpus05.pdf", 12, 512);
  signed_copy("verify 1 signature, text+scan 0.5 MB", dir + "/corpus05.pdf");
  make_corpus_pdf(dir + "/corpus4.pdf", 60, 4096);
  signed_copy("verify 1 signature, text+scan 4 MB", dir + "/corpus4.pdf");
  printf("\n");
  bench::print_header();
  for (const auto& v : verified) {
    bench::Row verify;
    verify.name = v.name + " (" + std::to_string(std::filesystem::file_size(v.path) >> 10) + " KB, system roots)";
    verify.ours = {"kavro", {invoke, "verify_pdf_signature", nlohmann::json{{"path", v.path}}.dump()}, [] {}, env};
    verify.theirs = {"pdfsig", {"pdfsig", "-nssdir", nss, v.path}};
    verify.target = 1.0;
    verify.check = [&] {
      auto ours = nlohmann::json::parse(bench::run_process(verify.ours.argv, env).out, nullptr, false);
      const std::string theirs = bench::run_process(verify.theirs.argv).out;
      const bool ours_valid = !ours.is_discarded() && ours.size() == 1 && ours[0].value("integrity", "") == "intact" &&
                              ours[0].value("trust_chain_verified", false);
      const bool theirs_valid = theirs.find("Signature is Valid.") != std::string::npos &&
                                theirs.find("Certificate is Trusted.") != std::string::npos;
      return ours_valid && theirs_valid ? std::string() : "verdicts: kavro " + ours.dump().substr(0, 120) + " / pdfsig " + theirs.substr(0, 200);
    };
    bench::run_row(verify);
  }
  std::filesystem::remove_all(dir);
  return 0;
}

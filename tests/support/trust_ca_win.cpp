// Adds a certificate authority (a PEM or DER file) to the machine's ROOT store, so
// that the HTTPS tests can trust the test authority inside a private Wine prefix
// only: Wine ignores certutil. Usage: trust_ca_win <certificate file>

#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int fail(const char* what, DWORD code) {
  std::fprintf(stderr, "trust_ca_win: %s (error %lu)\n", what, static_cast<unsigned long>(code));
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust_ca_win <certificate file>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return fail("cannot read the certificate file", ERROR_FILE_NOT_FOUND);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // A PEM file is turned into DER first; a DER file is taken as it is.
  std::vector<BYTE> der;
  DWORD size = 0;
  if (::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()),
                             CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
    der.resize(size);
    if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()),
                                CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
      return fail("cannot decode the PEM text", ::GetLastError());
    }
    der.resize(size);
  } else {
    der.assign(text.begin(), text.end());
  }

  PCCERT_CONTEXT cert = ::CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                       der.data(), static_cast<DWORD>(der.size()));
  if (!cert) return fail("not a certificate", ::GetLastError());
  HCERTSTORE store =
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (!store) {
    const DWORD code = ::GetLastError();
    ::CertFreeCertificateContext(cert);
    return fail("cannot open the machine's ROOT store", code);
  }
  const BOOL added =
      ::CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD code = ::GetLastError();
  ::CertCloseStore(store, 0);
  ::CertFreeCertificateContext(cert);
  if (!added) return fail("cannot add the certificate", code);
  return 0;
}

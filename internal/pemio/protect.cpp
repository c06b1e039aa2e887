// SPDX-License-Identifier: Apache-2.0
// PBES2 with scrypt and AES-256-CBC, built and taken apart with OpenSSL's
// ASN.1 types; the key is derived through EVP_KDF with a memory bound of
// our own (see protect.h).
#include "pemio/protect.h"

#include <openssl/asn1.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "crypto/openssl.h"
#include "pemio/pemio.h"

namespace sealwick::pemio {
namespace {

using Sig = crypto::Owned<X509_SIG, X509_SIG_free>;
using P8 = crypto::Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using Pbe2 = crypto::Owned<PBE2PARAM, PBE2PARAM_free>;
using Scrypt = crypto::Owned<SCRYPT_PARAMS, SCRYPT_PARAMS_free>;
using Obj = crypto::Owned<ASN1_OBJECT, ASN1_OBJECT_free>;

// Applies to keys written here; when reading, the salt's length comes from the file.
constexpr size_t kSaltSize = 16;
// Bounds on what a key file may ask of us: the cost of a file we did not
// write is the file's to choose, up to 1 GiB of memory.
constexpr uint64_t kMaxScryptN = uint64_t{1} << 20;
// The single limits do not bound the memory by themselves: N = 2^20 with r = 32 passes both, yet
// needs 128 * 32 * 2^20 bytes, or 4 GiB. The memory limit below refuses that pair.
constexpr uint64_t kMaxScryptR = 32;
constexpr uint64_t kMaxScryptP = 16;
constexpr uint64_t kMaxScryptMemory = uint64_t{1} << 30;

// Fills the whole of out, so the caller sets the key length by the size of its buffer. n, r and p
// must be checked beforehand: r and p are narrowed to 32 bits here.
errors::Status deriveScrypt(std::string_view passphrase, std::span<const uint8_t> salt, uint64_t n,
                            uint64_t r, uint64_t p, std::span<uint8_t> out) {
  crypto::UniqueKDF kdf(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr));
  if (!kdf) return errors::Fail(crypto::OpenSSLError("scrypt is not available"));
  crypto::UniqueKDFCtx ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return errors::Fail(crypto::OpenSSLError("scrypt is not available"));
  // Passed to OpenSSL explicitly, because its default limit is too low for the cost of the keys
  // written here.
  uint64_t maxmem = kMaxScryptMemory;
  // The array stores pointers, not values, so n, maxmem, r32 and p32 must all live until
  // EVP_KDF_derive returns.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                        const_cast<char*>(passphrase.data()), passphrase.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, nullptr),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, nullptr),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
      OSSL_PARAM_construct_end()};
  uint32_t r32 = static_cast<uint32_t>(r), p32 = static_cast<uint32_t>(p);
  // Indexes 3 and 4 are the empty r and p entries above; adding or moving an entry there means
  // changing these numbers too. OpenSSL takes both as 32-bit values, hence the narrowed copies.
  params[3] = OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r32);
  params[4] = OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p32);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
    return errors::Fail(crypto::OpenSSLError("scrypt failed"));
  return {};
}

// AES-CBC in one go; decrypting, a bad padding comes back as false.
bool cbc(const EVP_CIPHER* cipher, std::span<const uint8_t> key, std::span<const uint8_t> iv,
         std::span<const uint8_t> in, bool encrypt, std::vector<uint8_t>& out) {
  crypto::UniqueCipherCtx ctx(EVP_CIPHER_CTX_new());
  // Padding adds at most one block of 16 bytes, so 32 spare bytes are enough in both directions.
  out.assign(in.size() + 32, 0);
  int n1 = 0, n2 = 0;
  const bool ok =
      ctx &&
      EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) == 1 &&
      EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
      EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) == 1;
  // A wrong passphrase normally ends up here, so OpenSSL's error queue is emptied to keep it from
  // colouring a later message. Whatever was already decrypted into out is wiped before the vector
  // is cleared.
  if (!ok) {
    ERR_clear_error();
    OPENSSL_cleanse(out.data(), out.size());
    out.clear();
    return false;
  }
  // Cuts the buffer to what was written. Encrypting 50 bytes gives n1 = 48 and n2 = 16, so 64;
  // decrypting those gives 48 and 2, so 50 again.
  out.resize(static_cast<size_t>(n1 + n2));
  return true;
}

// A well-formed PKCS #8 structure, the check that a passphrase was right
// where the padding alone could pass by chance.
bool isPrivateKeyInfo(std::span<const uint8_t> bytes) {
  // A wrong key still leaves a last byte of 0x01, which is valid padding, about once in 256 tries.
  // Requiring DER that parses and ends exactly at the last byte catches such cases. The error
  // queue is cleared because a failed parse is an answer here, not an error.
  const unsigned char* p = bytes.data();
  P8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(bytes.size())));
  ERR_clear_error();
  return info && p == bytes.data() + bytes.size();
}

errors::Result<SecretBytes> decryptScrypt(const PBE2PARAM& pbe2, const ASN1_OCTET_STRING* data,
                                          std::string_view passphrase) {
  Scrypt sp(static_cast<SCRYPT_PARAMS*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbe2.keyfunc->parameter)));
  uint64_t n = 0, r = 0, p = 0;
  // The conversions to uint64_t fail for negative numbers and for those too large, so the range
  // checks below work on true values.
  if (!sp || sp->salt == nullptr || ASN1_INTEGER_get_uint64(&n, sp->costParameter) != 1 ||
      ASN1_INTEGER_get_uint64(&r, sp->blockSize) != 1 ||
      ASN1_INTEGER_get_uint64(&p, sp->parallelizationParameter) != 1) {
    return errors::Fail(crypto::OpenSSLError("malformed scrypt parameters"));
  }
  // N must be a power of two: 32768 & 32767 is 0, while 24576 & 24575 is 16384 and is refused. n
  // and r are bounded before the product is formed, so 128 * r * n stays within 2^32 and cannot
  // overflow. The cost of the written keys gives 128 * 8 * 32768 bytes, or 32 MiB.
  if (n < 2 || (n & (n - 1)) != 0 || n > kMaxScryptN || r == 0 || r > kMaxScryptR || p == 0 ||
      p > kMaxScryptP || 128 * r * n > kMaxScryptMemory) {
    return errors::Fail(errors::Plain("scrypt parameters out of bounds"));
  }
  const int nid = OBJ_obj2nid(pbe2.encryption->algorithm);
  const EVP_CIPHER* cipher = nullptr;
  // Files are written with AES-256, but the two shorter key lengths are read as well; the cipher
  // chosen here sets how many bytes scrypt derives.
  switch (nid) {
    case NID_aes_128_cbc:
      cipher = EVP_aes_128_cbc();
      break;
    case NID_aes_192_cbc:
      cipher = EVP_aes_192_cbc();
      break;
    case NID_aes_256_cbc:
      cipher = EVP_aes_256_cbc();
      break;
    default:
      return errors::Fail(errors::Plain("unsupported cipher for an encrypted key"));
  }
  const ASN1_TYPE* ivType = pbe2.encryption->parameter;
  // The type must be known before octet_string is read from the union, and the length must match
  // because the span below takes its size from the cipher, not from the file.
  if (ivType == nullptr || ivType->type != V_ASN1_OCTET_STRING ||
      ASN1_STRING_length(ivType->value.octet_string) != EVP_CIPHER_get_iv_length(cipher)) {
    return errors::Fail(errors::Plain("malformed cipher parameters"));
  }
  const std::span<const uint8_t> iv(ASN1_STRING_get0_data(ivType->value.octet_string),
                                    static_cast<size_t>(EVP_CIPHER_get_iv_length(cipher)));
  std::vector<uint8_t> key(static_cast<size_t>(EVP_CIPHER_get_key_length(cipher)));
  const std::span<const uint8_t> salt(ASN1_STRING_get0_data(sp->salt),
                                      static_cast<size_t>(ASN1_STRING_length(sp->salt)));
  // A failure of scrypt itself keeps its own error, so unlock stops there and does not ask for
  // another passphrase.
  if (auto st = deriveScrypt(passphrase, salt, n, r, p, key); !st) return errors::Fail(st.error());
  std::vector<uint8_t> plain;
  const std::span<const uint8_t> in(ASN1_STRING_get0_data(data),
                                    static_cast<size_t>(ASN1_STRING_length(data)));
  const bool ok = cbc(cipher, key, iv, in, false, plain);
  OPENSSL_cleanse(key.data(), key.size());
  // Moved into SecretBytes before the result is judged, so the plaintext is wiped on the failing
  // return as well.
  SecretBytes out(std::move(plain));
  // Bad padding and bad DER give the same error, the one unlock answers by asking again.
  if (!ok || !isPrivateKeyInfo(out.Bytes())) return errors::Fail(ErrWrongPassphrase());
  return out;
}

}  // namespace

// The old bytes are wiped first because the vector's own move assignment would release them
// unwiped. Without the self check, an object assigned to itself would erase its secret.
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

// After a move construction the source's vector is empty, so its destructor has nothing to wipe
// and the new owner's bytes stay intact.
SecretBytes::~SecretBytes() {
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

// The error is built on the first call, and each later call returns that same object.
const errors::Error& ErrWrongPassphrase() {
  static const errors::Error err = errors::Plain("wrong passphrase");
  return err;
}

// Derives a key, encrypts, then builds the ASN.1 from the inside out: scrypt parameters, PBES2
// parameters, the outer structure, and last the PEM text. Salt and IV are drawn anew on each call,
// so the same key and passphrase give different text each time.
errors::Result<std::string> EncryptPrivateKeyInfo(std::span<const uint8_t> privateKeyInfo,
                                                  std::string_view passphrase) {
  uint8_t salt[kSaltSize], iv[16];
  if (RAND_bytes(salt, sizeof salt) != 1 || RAND_bytes(iv, sizeof iv) != 1)
    return errors::Fail(crypto::OpenSSLError("no random bytes"));
  const EVP_CIPHER* cipher = EVP_aes_256_cbc();
  std::vector<uint8_t> key(32);
  if (auto st = deriveScrypt(passphrase, salt, kScryptN, kScryptR, kScryptP, key); !st)
    return errors::Fail(st.error());
  std::vector<uint8_t> sealed;
  const bool ok = cbc(cipher, key, iv, privateKeyInfo, true, sealed);
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) return errors::Fail(errors::New("cannot encrypt the key"));

  const auto fail = [] { return errors::Fail(crypto::OpenSSLError("cannot encode the key")); };
  // The salt and cost go into the file because decryptScrypt must derive the same key from them.
  // The optional key length is left unset; the cipher implies it.
  Scrypt sp(SCRYPT_PARAMS_new());
  if (!sp || ASN1_OCTET_STRING_set(sp->salt, salt, sizeof salt) != 1 ||
      ASN1_INTEGER_set_uint64(sp->costParameter, kScryptN) != 1 ||
      ASN1_INTEGER_set_uint64(sp->blockSize, kScryptR) != 1 ||
      ASN1_INTEGER_set_uint64(sp->parallelizationParameter, kScryptP) != 1)
    return fail();
  Pbe2 pbe2(PBE2PARAM_new());
  if (!pbe2) return fail();
  ASN1_TYPE* kdfParams = ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), sp.get(), nullptr);
  if (kdfParams == nullptr) return fail();
  // PBE2PARAM_new has already put a placeholder object here, so it is freed before being replaced.
  // From the assignments on, pbe2 owns the new values and frees them on any later return.
  ASN1_OBJECT_free(pbe2->keyfunc->algorithm);
  pbe2->keyfunc->algorithm = OBJ_nid2obj(NID_id_scrypt);
  ASN1_TYPE_free(pbe2->keyfunc->parameter);
  pbe2->keyfunc->parameter = kdfParams;
  ASN1_TYPE* ivParam = ASN1_TYPE_new();
  // Until it is attached to pbe2, ivParam has no owner, so this failure path must free it.
  if (ivParam == nullptr || ASN1_TYPE_set_octetstring(ivParam, iv, sizeof iv) != 1) {
    ASN1_TYPE_free(ivParam);
    return fail();
  }
  ASN1_OBJECT_free(pbe2->encryption->algorithm);
  pbe2->encryption->algorithm = OBJ_nid2obj(NID_aes_256_cbc);
  ASN1_TYPE_free(pbe2->encryption->parameter);
  pbe2->encryption->parameter = ivParam;

  Sig sig(X509_SIG_new());
  if (!sig) return fail();
  X509_ALGOR* alg = nullptr;
  ASN1_OCTET_STRING* digest = nullptr;
  // alg and digest point into sig and are filled in place; they must not be freed separately.
  X509_SIG_getm(sig.get(), &alg, &digest);
  ASN1_STRING* pbe2DER = ASN1_item_pack(pbe2.get(), ASN1_ITEM_rptr(PBE2PARAM), nullptr);
  if (pbe2DER == nullptr) return fail();
  // On success alg takes over pbe2DER; on failure it still belongs to this function, hence the
  // free.
  if (X509_ALGOR_set0(alg, OBJ_nid2obj(NID_pbes2), V_ASN1_SEQUENCE, pbe2DER) != 1) {
    ASN1_STRING_free(pbe2DER);
    return fail();
  }
  if (ASN1_OCTET_STRING_set(digest, sealed.data(), static_cast<int>(sealed.size())) != 1)
    return fail();
  crypto::UniqueBIO bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PKCS8(bio.get(), sig.get()) != 1) return fail();
  char* text = nullptr;
  // text points into the BIO's own memory, so it is copied into the returned string before bio is
  // released.
  long n = BIO_get_mem_data(bio.get(), &text);
  return std::string(text, static_cast<size_t>(n));
}

errors::Result<SecretBytes> DecryptPrivateKeyInfo(std::span<const uint8_t> encrypted,
                                                  std::string_view passphrase) {
  const unsigned char* p = encrypted.data();
  Sig sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(encrypted.size())));
  // Bytes after the structure are refused too: p must have reached the end of the input.
  if (!sig || p != encrypted.data() + encrypted.size())
    return errors::Fail(crypto::OpenSSLError("malformed encrypted PKCS #8 structure"));
  const X509_ALGOR* alg = nullptr;
  const ASN1_OCTET_STRING* data = nullptr;
  X509_SIG_get0(sig.get(), &alg, &data);
  // PBES2 with scrypt goes to decryptScrypt; PBES2 with another key derivation falls through to
  // OpenSSL, along with every other scheme.
  if (OBJ_obj2nid(alg->algorithm) == NID_pbes2) {
    Pbe2 pbe2(static_cast<PBE2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)));
    if (!pbe2) return errors::Fail(crypto::OpenSSLError("malformed PBES2 parameters"));
    if (OBJ_obj2nid(pbe2->keyfunc->algorithm) == NID_id_scrypt)
      return decryptScrypt(*pbe2, data, passphrase);
  }
  // PBKDF2 and the older schemes: OpenSSL's own decryption.
  P8 info(PKCS8_decrypt(sig.get(), passphrase.data(), static_cast<int>(passphrase.size())));
  if (!info) {
    ERR_clear_error();
    return errors::Fail(ErrWrongPassphrase());
  }
  // With buf null, i2d allocates the output and leaves it to the caller, so it is copied into
  // SecretBytes and then wiped and freed. Encoding again gives callers the same PKCS #8 DER that
  // the scrypt path returns.
  unsigned char* buf = nullptr;
  int n = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &buf);
  if (n <= 0) return errors::Fail(crypto::OpenSSLError("cannot encode the decrypted key"));
  SecretBytes out(std::vector<uint8_t>(buf, buf + n));
  OPENSSL_clear_free(buf, static_cast<size_t>(n));
  return out;
}

errors::Result<SecretBytes> MLDSA44PrivateKeyInfo(std::span<const uint8_t> expandedKey) {
  if (expandedKey.size() != kMLDSA44PrivateKeySize)
    return errors::Fail(errors::Newf("ML-DSA-44 private key is %d bytes, expected %d",
                                     expandedKey.size(), kMLDSA44PrivateKeySize));
  // The key as the expandedKey choice: an OCTET STRING inside the
  // privateKey OCTET STRING.
  std::vector<uint8_t> inner = {0x04, 0x82, 0x0a, 0x00};
  // The four bytes already there are the DER tag and length: 0x0a00 is 2560, the key size checked
  // above. A key of another size would need a different header.
  inner.insert(inner.end(), expandedKey.begin(), expandedKey.end());
  // PKCS8_pkey_set0 takes over this buffer and OpenSSL later frees it, so it must come from
  // OPENSSL_malloc and not from a vector.
  unsigned char* owned = static_cast<unsigned char*>(OPENSSL_malloc(inner.size()));
  if (owned == nullptr) return errors::Fail(errors::New("out of memory"));
  std::copy(inner.begin(), inner.end(), owned);
  OPENSSL_cleanse(inner.data(), inner.size());
  P8 info(PKCS8_PRIV_KEY_INFO_new());
  Obj oid(OBJ_txt2obj(std::string(kMLDSA44OID).c_str(), 1));
  // Version 0, no algorithm parameters, and 2560 + 4 = 2564 bytes of content. If a step fails, the
  // buffer was not taken over and is wiped and freed here.
  if (!info || !oid ||
      PKCS8_pkey_set0(info.get(), oid.release(), 0, V_ASN1_UNDEF, nullptr, owned,
                      static_cast<int>(kMLDSA44PrivateKeySize + 4)) != 1) {
    OPENSSL_clear_free(owned, kMLDSA44PrivateKeySize + 4);
    return errors::Fail(crypto::OpenSSLError("cannot encode the ML-DSA-44 key"));
  }
  unsigned char* buf = nullptr;
  int n = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &buf);
  if (n <= 0) return errors::Fail(crypto::OpenSSLError("cannot encode the ML-DSA-44 key"));
  SecretBytes out(std::vector<uint8_t>(buf, buf + n));
  OPENSSL_clear_free(buf, static_cast<size_t>(n));
  return out;
}

errors::Result<SecretBytes> MLDSA44FromPrivateKeyInfo(std::span<const uint8_t> privateKeyInfo) {
  const unsigned char* p = privateKeyInfo.data();
  P8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(privateKeyInfo.size())));
  if (!info) return errors::Fail(crypto::OpenSSLError("malformed PKCS #8 structure"));
  const ASN1_OBJECT* oid = nullptr;
  const unsigned char* key = nullptr;
  int keyLen = 0;
  const X509_ALGOR* alg = nullptr;
  // key and oid point into info and are valid only while it lives, which is why the result at the
  // end is a copy.
  if (PKCS8_pkey_get0(&oid, &key, &keyLen, &alg, info.get()) != 1)
    return errors::Fail(crypto::OpenSSLError("malformed PKCS #8 structure"));
  char name[64];
  // The last argument asks for the dotted number instead of a name, so the comparison does not
  // depend on the names OpenSSL knows.
  OBJ_obj2txt(name, sizeof name, oid, 1);
  if (kMLDSA44OID != name)
    return errors::Fail(errors::Newf("key is not ML-DSA-44 (algorithm %s)", std::string(name)));
  std::span<const uint8_t> bytes(key, static_cast<size_t>(keyLen));
  // The length is tested first, which keeps the indexes in range and leaves a bare 2,560-byte key
  // alone even if it happens to start with these four bytes. A wrapped key has 2564 and loses 4.
  if (bytes.size() == kMLDSA44PrivateKeySize + 4 && bytes[0] == 0x04 && bytes[1] == 0x82 &&
      bytes[2] == 0x0a && bytes[3] == 0x00)
    bytes = bytes.subspan(4);
  if (bytes.size() != kMLDSA44PrivateKeySize)
    return errors::Fail(errors::Plain("ML-DSA-44 key in PKCS #8 is not the 2,560-byte form"));
  return SecretBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// The key stays the caller's. The result is the form EncryptPrivateKeyInfo takes as its input.
errors::Result<SecretBytes> PrivateKeyInfoOf(const EVP_PKEY* key) {
  P8 info(EVP_PKEY2PKCS8(key));
  if (!info) return errors::Fail(crypto::OpenSSLError("cannot encode the key"));
  unsigned char* buf = nullptr;
  int n = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &buf);
  if (n <= 0) return errors::Fail(crypto::OpenSSLError("cannot encode the key"));
  SecretBytes out(std::vector<uint8_t>(buf, buf + n));
  OPENSSL_clear_free(buf, static_cast<size_t>(n));
  return out;
}

bool IsEncryptedKeyFile(std::string_view content) {
  Block block;
  const bool found = DecodeFirstBlock(content, block);
  // The block may hold an unencrypted key, so its bytes are wiped in every case; the type compared
  // below is not touched. A plain block followed by an encrypted one gives false, since the first
  // block decides.
  OPENSSL_cleanse(block.Bytes.data(), block.Bytes.size());
  return found && block.Type == kEncryptedBlock;
}

}  // namespace sealwick::pemio

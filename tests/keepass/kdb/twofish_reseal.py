"""Re-encrypts the body of a password-only version-1 database with Twofish.

    twofish_reseal.py IN.kdb PASSWORD OUT.kdb FLAGS

The body is decrypted with AES-256-CBC (python3-cryptography), then encrypted
again under the same master key and IV with Twofish-CBC from the pure-Python
Twofish that python3-pykeepass carries; the header's flags become FLAGS.
"""
import hashlib
import struct
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from pykeepass.kdbx_parsing.pytwofish import Twofish


def master_key(header, password):
    master_seed, transform_seed = header[16:32], header[88:120]
    (rounds,) = struct.unpack("<I", header[120:124])
    key = hashlib.sha256(password).digest()
    aes = Cipher(algorithms.AES(transform_seed), modes.ECB()).encryptor()
    for _ in range(rounds):
        key = aes.update(key)
    return hashlib.sha256(master_seed + hashlib.sha256(key).digest()).digest()


def decrypt_body(data, password):
    """The AES-256-CBC body of a password-only file, unpadded, and its master key."""
    key, iv = master_key(data[:124], password), data[32:48]
    aes = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(aes.update(data[124:]) + aes.finalize()) + unpadder.finalize(), key


def main():
    source, password, target, flags = sys.argv[1], sys.argv[2].encode(), sys.argv[3], int(sys.argv[4], 0)
    data = open(source, "rb").read()
    plain, key = decrypt_body(data, password)
    padder = padding.PKCS7(128).padder()
    padded = padder.update(plain) + padder.finalize()
    twofish = Twofish(key)
    iv = data[32:48]
    out, previous = bytearray(), iv
    for at in range(0, len(padded), 16):
        block = bytes(a ^ b for a, b in zip(padded[at:at + 16], previous))
        previous = twofish.encrypt(block)
        out += previous
    header = bytearray(data[:124])
    header[8:12] = struct.pack("<I", flags)
    open(target, "wb").write(bytes(header) + bytes(out))


if __name__ == "__main__":
    main()

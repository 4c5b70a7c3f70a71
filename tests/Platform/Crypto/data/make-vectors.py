#!/usr/bin/env python3
# Writes vectors.json: answers encrypted for the keys in this folder by an implementation other than ours (Python's
# cryptography package), with session keys fixed so that the AES-GCM part is known in advance.
# Run from this folder; the RSA block differs on every run (its OAEP seed is random), the AES-GCM part does not.
import json

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

ANSWERS = ["", "correct horse battery staple \u2713 \u00fc"]

vectors = []
for key_file in ["rsa2048.pem", "rsa4096.pem"]:
    with open(key_file, "rb") as f:
        private_key = serialization.load_pem_private_key(f.read(), password=None)
    public_key = private_key.public_key()
    pkcs1 = public_key.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.PKCS1)
    key_size = 32 if public_key.key_size >= 4096 else 16
    session_key = bytes(range(0xA0, 0xA0 + key_size))
    for answer in ANSWERS:
        aes_part = AESGCM(session_key).encrypt(bytes(16), answer.encode("utf-8"), pkcs1)
        wrapped = public_key.encrypt(
            session_key,
            padding.OAEP(mgf=padding.MGF1(algorithm=hashes.SHA512()), algorithm=hashes.SHA512(), label=None),
        )
        vectors.append({
            "key": key_file,
            "answer": answer,
            "sessionKey": session_key.hex(),
            "aesPart": aes_part.hex(),
            "message": (wrapped + aes_part).hex(),
        })

with open("vectors.json", "w") as f:
    json.dump({"vectors": vectors}, f, indent=2, ensure_ascii=False)
    f.write("\n")

#!/usr/bin/env python3
"""A scripted fake of NVIDIA's model API: the fake gateway's server answering GET /models."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_gateway  # noqa: E402

if __name__ == "__main__":
    sys.argv.append("--nvidia")
    fake_gateway.main()

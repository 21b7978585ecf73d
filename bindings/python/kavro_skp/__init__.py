"""KAVRO_SKP for Python: the tax control disk library through ctypes.

    import kavro_skp
    with kavro_skp.Disk(1) as disk:          # KAVRO_SKP_LIBRARY, KAVRO_SKP_DISK_BUS
        disk.check_pin(bytearray(b"88888888"))
        disk.select_invoice_type(2)
        issued = disk.issue({"taxpayer1": "91110108MA01ABCDE1"})
"""
from ._library import Library
from .disk import CodeCheck, Disk, check_code, set_proxy, verify_long_code
from .emulator import Emulator
from .errors import InvoiceFormError, KavroSkpError, last_status_meaning, result_meaning
from .invoice import IssuedInvoice, Item, Template, build_invoice_text, split_issue_result, split_records

__version__ = "1.0.0"
__all__ = ["Library", "Disk", "CodeCheck", "check_code", "set_proxy", "verify_long_code", "Emulator",
           "InvoiceFormError", "KavroSkpError", "last_status_meaning", "result_meaning", "IssuedInvoice", "Item",
           "Template", "build_invoice_text", "split_issue_result", "split_records"]

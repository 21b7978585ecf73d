// The invoice engine's lines of the state file.
#include <ostream>

#include "invoice/invoice_module.h"

namespace skp::emu {

void SaveInvoiceState(const DiskState& s, std::ostream& o) {
    const InvoiceEngine* e = s.FindModule<InvoiceEngine>("invoice");
    if (!e || !e->ready) return;
    o << "invoice.selected " << unsigned(e->selected) << "\n";
    o << "invoice.counter " << e->counter << "\n";
    o << "invoice.verified " << e->verifiedLists << "\n";
    for (const auto& [number, t] : e->types) {
        o << "invoice.type " << unsigned(number) << " " << StateHex(t.templ) << " " << StateHex(t.typeInfo) << " "
          << t.code << " " << t.nextNumber << " " << t.lastNumber << "\n";
        for (const InvoiceVolume& v : t.volumes)
            o << "invoice.typevolume " << unsigned(number) << " " << v.code << " " << v.firstNumber << " " << v.count
              << "\n";
    }
    for (const StoredInvoice& inv : e->invoices)
        o << "invoice.stored " << unsigned(inv.type) << " " << inv.code << " " << inv.number << " "
          << unsigned(inv.status) << " " << StateHex(inv.time) << " " << inv.date << " " << StateHex(inv.shortField)
          << " " << StateHex(inv.longField) << " " << StateHex(inv.record) << "\n";
    for (const RecordRequest& r : e->recorded)
        o << "invoice.recorded " << (r.safe ? 1 : 0) << " " << unsigned(r.a) << " " << StateHex(r.data) << "\n";
    for (const Bytes& w : e->volumeWrites) o << "invoice.volumewrite " << StateHex(w) << "\n";
    for (const Bytes& d : e->deletions) o << "invoice.deletion " << StateHex(d) << "\n";
    for (const ReturnedInvoices& r : e->returned)
        o << "invoice.returned " << StateHex(r.time) << " " << r.code << " " << r.firstNumber << " " << r.count << "\n";
}

StateLineResult LoadInvoiceLine(DiskState& s, const StateLine& l, StateLoadContext& context, std::string& error) {
    if (l.name.rfind("invoice.", 0) != 0) return StateLineResult::NotMine;
    const std::string n = l.name.substr(8);
    InvoiceEngine& e = Invoices(s);  // the default types until the file's own come
    StateFields f(l, error);
    auto ok = [](bool good) { return good ? StateLineResult::Taken : StateLineResult::Bad; };
    if (n == "selected") return ok(f.Want(1) && f.Num(0, e.selected));
    if (n == "counter") return ok(f.Want(1) && f.Num(0, e.counter));
    if (n == "verified") return ok(f.Want(1) && f.Num(0, e.verifiedLists));
    if (n == "type") {
        InvoiceType t;
        if (!f.Want(6) || !f.Num(0, t.number) || !f.Hex(1, t.templ) || !f.Hex(2, t.typeInfo, 46, "a type record") ||
            !f.Num(3, t.code) || !f.Num(4, t.nextNumber) || !f.Num(5, t.lastNumber))
            return StateLineResult::Bad;
        if (t.templ.size() < 6 || t.templ[0] != 0xC0) return ok(f.Fail("a template starts with C0 and has 6 bytes"));
        if (context.First("invoice.type")) e.types.clear();
        if (e.types.count(t.number)) return ok(f.Fail("type " + std::to_string(t.number) + " twice"));
        e.types[t.number] = std::move(t);
        return StateLineResult::Taken;
    }
    if (n == "typevolume") {
        unsigned char type = 0;
        InvoiceVolume v;
        if (!f.Want(4) || !f.Num(0, type) || !f.Num(1, v.code) || !f.Num(2, v.firstNumber) || !f.Num(3, v.count))
            return StateLineResult::Bad;
        auto it = e.types.find(type);
        if (!context.seen["invoice.type"] || it == e.types.end())
            return ok(f.Fail("a volume of type " + std::to_string(type) + " before that type"));
        it->second.volumes.push_back(v);
        return StateLineResult::Taken;
    }
    if (n == "stored") {
        StoredInvoice inv;
        if (!f.Want(9) || !f.Num(0, inv.type) || !f.Num(1, inv.code) || !f.Num(2, inv.number) ||
            !f.Num(3, inv.status) || !f.Hex(4, inv.time, 7, "a time of issue") || !f.Num(5, inv.date) ||
            !f.Hex(6, inv.shortField) || !f.Hex(7, inv.longField) || !f.Hex(8, inv.record))
            return StateLineResult::Bad;
        if (inv.record.size() < 7) return ok(f.Fail("a stored record has at least 7 bytes"));
        e.invoices.push_back(std::move(inv));
        return StateLineResult::Taken;
    }
    if (n == "recorded") {
        RecordRequest r;
        unsigned char safe = 0;
        if (!f.Want(3) || !f.Num(0, safe) || !f.Num(1, r.a) || !f.Hex(2, r.data)) return StateLineResult::Bad;
        r.safe = safe != 0;
        e.recorded.push_back(std::move(r));
        return StateLineResult::Taken;
    }
    if (n == "volumewrite" || n == "deletion") {
        Bytes b;
        if (!f.Want(1) || !f.Hex(0, b)) return StateLineResult::Bad;
        (n == "deletion" ? e.deletions : e.volumeWrites).push_back(std::move(b));
        return StateLineResult::Taken;
    }
    if (n == "returned") {
        ReturnedInvoices r;
        if (!f.Want(4) || !f.Hex(0, r.time, 7, "a return time") || !f.Num(1, r.code) || !f.Num(2, r.firstNumber) ||
            !f.Num(3, r.count))
            return StateLineResult::Bad;
        e.returned.push_back(std::move(r));
        return StateLineResult::Taken;
    }
    return StateLineResult::NotMine;
}

}  // namespace skp::emu

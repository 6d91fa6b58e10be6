"""The factory preset table (presets/factory-presets.csv). Its cells are the texts a user types
(numbers, choice labels, on/off); read here as the values the plug-in keeps, a choice as its index."""
import csv
import os

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "presets", "factory-presets.csv")
MODELS = ["Lustre", "Ember", "Flux", "Velvet"]  # the model parameter's choices, in order
CUT_SLOPES = ["6 dB/oct", "12 dB/oct", "24 dB/oct"]


def cell_value(parameter, text):
    """A table cell as the plug-in keeps the parameter's value (an LV2 port holds the same)."""
    if parameter == "model":
        return float(MODELS.index(text))
    if parameter.endswith("Slope"):
        return float(CUT_SLOPES.index(text))
    if text in ("on", "off"):
        return float(text == "on")
    return float(text)


def read_presets(path=TABLE):
    """{preset name: {parameter id: value}}, in the table's order; rows starting with # are comments."""
    with open(path, newline="", encoding="utf-8") as f:
        rows = [[cell.strip() for cell in row] for row in csv.reader(f) if row and not row[0].lstrip().startswith("#")]
    heading = rows[0][1:]
    return {row[0]: {p: cell_value(p, text) for p, text in zip(heading, row[1:])} for row in rows[1:]}
